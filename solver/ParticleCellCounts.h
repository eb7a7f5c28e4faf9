#pragma once

// Each particle's cell and the particles per cell, found in one pass over
// the particles on the pool. The stages between two moves of the particles
// share one such record instead of dividing every position again. Counts
// stop at 65535, as 16-bit counters would: the settling, crowding and
// de-clumping rules compare against them.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "solver/GridLookup.h"
#include "solver/SolverRecords.h"
#include "solver/ThreadPool.h"

namespace df {

inline constexpr uint32_t kMaxCellCount = 65535;

// A particle's cell in one int: the cell index when the particle lies inside
// the grid; kNoCell when a coordinate is not finite; for a finite particle
// outside the grid, -(clamped floor cell) - 2.
inline constexpr int32_t kNoCell = -1;

// The code of a finite point from its floor cell on each axis, folded to
// -1 or n outside the grid as FloorCellOnAxis folds it.
DF_HOST_DEVICE inline int32_t EncodeFloorCell(const GridShape& grid, int32_t i, int32_t j,
                                              int32_t k) {
    if (i >= 0 && i < grid.nx && j >= 0 && j < grid.ny && k >= 0 && k < grid.nz) {
        return int32_t(grid.Cell(i, j, k));
    }
    auto clamp = [](int32_t index, int32_t n) {
        return index < 0 ? 0 : (index >= n ? n - 1 : index);
    };
    return -int32_t(grid.Cell(clamp(i, grid.nx), clamp(j, grid.ny), clamp(k, grid.nz))) - 2;
}

DF_HOST_DEVICE inline int32_t EncodeParticleCell(const GridShape& grid, const Vec3& p) {
    if (!IsFinite(p)) {
        return kNoCell;
    }
    const Vec3 g = grid.GridCoordinates(p);
    return EncodeFloorCell(grid, FloorCellOnAxis(g.x, grid.nx), FloorCellOnAxis(g.y, grid.ny),
                           FloorCellOnAxis(g.z, grid.nz));
}

// The floor cell inside the grid, or -1.
inline int32_t InsideCellOf(int32_t code) {
    return code >= 0 ? code : -1;
}

// The floor cell clamped into the grid, or -1 for a particle not finite.
inline int32_t ClampedCellOf(int32_t code) {
    return code >= 0 ? code : (code == kNoCell ? -1 : -code - 2);
}

struct ParticleCells {
    // One code per particle (EncodeParticleCell).
    std::vector<int32_t> codes;
    // Particles per clamped floor cell.
    std::vector<uint32_t> clampedCounts;
    // Particles per floor cell inside the grid; filled only when some
    // particle lies outside, else the clamped counts are these too.
    std::vector<uint32_t> insideCounts;
    bool anyOutside = false;
    // Set while the codes describe the particles' current positions.
    bool valid = false;

    const std::vector<uint32_t>& InsideCounts() const {
        return anyOutside ? insideCounts : clampedCounts;
    }
};

// Saturating counts of the codes' clamped cells (and inside cells when a
// particle lies outside), on the pool.
inline void CountParticleCells(ThreadPool& pool, int64_t cellCount, ParticleCells& cells) {
    const int32_t n = int32_t(cells.codes.size());
    cells.clampedCounts.resize(size_t(cellCount));
    auto clear = [&](int32_t begin, int32_t end) {
        std::fill(cells.clampedCounts.begin() + begin, cells.clampedCounts.begin() + end, 0u);
    };
    pool.ParallelFor(int32_t(cellCount), clear);

    std::atomic<bool> anyOutside{false};
    auto count = [&](int32_t begin, int32_t end) {
        bool outside = false;
        for (int32_t index = begin; index < end; ++index) {
            const int32_t code = cells.codes[size_t(index)];
            outside = outside || code < kNoCell;
            const int32_t cell = ClampedCellOf(code);
            if (cell >= 0) {
                std::atomic_ref<uint32_t>(cells.clampedCounts[size_t(cell)])
                    .fetch_add(1, std::memory_order_relaxed);
            }
        }
        if (outside) {
            anyOutside.store(true, std::memory_order_relaxed);
        }
    };
    pool.ParallelFor(n, count);
    cells.anyOutside = anyOutside.load();

    auto saturate = [&](int32_t begin, int32_t end) {
        for (int32_t cell = begin; cell < end; ++cell) {
            uint32_t& value = cells.clampedCounts[size_t(cell)];
            value = std::min(value, kMaxCellCount);
        }
    };
    if (!cells.anyOutside) {
        pool.ParallelFor(int32_t(cellCount), saturate);
        return;
    }
    // Rare: particles beyond an open side count only for their clamped cell.
    cells.insideCounts.assign(size_t(cellCount), 0u);
    auto countInside = [&](int32_t begin, int32_t end) {
        for (int32_t index = begin; index < end; ++index) {
            const int32_t cell = InsideCellOf(cells.codes[size_t(index)]);
            if (cell >= 0) {
                std::atomic_ref<uint32_t>(cells.insideCounts[size_t(cell)])
                    .fetch_add(1, std::memory_order_relaxed);
            }
        }
    };
    pool.ParallelFor(n, countInside);
    auto saturateBoth = [&](int32_t begin, int32_t end) {
        saturate(begin, end);
        for (int32_t cell = begin; cell < end; ++cell) {
            uint32_t& value = cells.insideCounts[size_t(cell)];
            value = std::min(value, kMaxCellCount);
        }
    };
    pool.ParallelFor(int32_t(cellCount), saturateBoth);
}

// Every particle's code, then the counts, all on the pool.
inline void FindParticleCells(ThreadPool& pool, const GridShape& grid,
                              const std::vector<Particle>& particles, ParticleCells& cells) {
    cells.codes.resize(particles.size());
    auto body = [&](int32_t begin, int32_t end) {
        for (int32_t index = begin; index < end; ++index) {
            cells.codes[size_t(index)] =
                EncodeParticleCell(grid, particles[size_t(index)].position);
        }
    };
    pool.ParallelFor(int32_t(particles.size()), body);
    CountParticleCells(pool, int64_t(grid.nx) * grid.ny * grid.nz, cells);
    cells.valid = true;
}

}  // namespace df
