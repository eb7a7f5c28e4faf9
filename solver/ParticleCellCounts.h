#pragma once

// Each particle's cell and the particles per cell, found in one pass over
// the particles on the pool. The stages between two moves of the particles
// share one such record instead of dividing every position again. Counts
// stop at 65535, as 16-bit counters would: the settling, crowding and
// de-clumping rules compare against them.

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <vector>

#include "solver/GridLookup.h"
#include "solver/PoolBlocks.h"
#include "solver/ScratchLists.h"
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

// The code of point p whose grid coordinates g are already known.
DF_HOST_DEVICE inline int32_t EncodeParticleCellAt(const GridShape& grid, const Vec3& p,
                                                   const Vec3& g) {
    if (!IsFinite(p)) {
        return kNoCell;
    }
    return EncodeFloorCell(grid, FloorCellOnAxis(g.x, grid.nx), FloorCellOnAxis(g.y, grid.ny),
                           FloorCellOnAxis(g.z, grid.nz));
}

DF_HOST_DEVICE inline int32_t EncodeParticleCell(const GridShape& grid, const Vec3& p) {
    if (!IsFinite(p)) {
        return kNoCell;
    }
    return EncodeParticleCellAt(grid, p, grid.GridCoordinates(p));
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

// Adds the clamped cells of codes[begin, end) to counts and returns whether
// one of them lies outside the grid. A caller alone on the counts (shared
// false) adds plainly, one particle at a time. Threads that share the counts
// add atomically, a run of particles in one cell at once: neighbours in the
// list often share a cell, and an atomic add costs several plain ones. A
// private histogram of the stretch's cells saves little more: the eight
// particles of a cell that a source emitted lie thousands of places apart in
// the list, so a stretch reaches most of its cells two or three times, and
// clearing and scanning the histogram costs as much as the atomic adds it
// saves.
inline bool AddClampedCells(const int32_t* codes, int64_t begin, int64_t end, uint32_t* counts,
                            bool shared) {
    bool outside = false;
    if (!shared) {
        // Runs here would only add a branch the list's short runs mispredict.
        for (int64_t index = begin; index < end; ++index) {
            const int32_t code = codes[index];
            outside = outside || code < kNoCell;
            const int32_t cell = ClampedCellOf(code);
            if (cell >= 0) {
                ++counts[cell];
            }
        }
        return outside;
    }
    int32_t runCell = -1;
    uint32_t runLength = 0;
    auto addRun = [&] {
        std::atomic_ref<uint32_t>(counts[runCell]).fetch_add(runLength, std::memory_order_relaxed);
    };
    for (int64_t index = begin; index < end; ++index) {
        const int32_t code = codes[index];
        outside = outside || code < kNoCell;
        const int32_t cell = ClampedCellOf(code);
        if (cell == runCell) {
            ++runLength;
            continue;
        }
        if (runCell >= 0) {
            addRun();
        }
        runCell = cell;
        runLength = 1;
    }
    if (runCell >= 0) {
        addRun();
    }
    return outside;
}

// Counts stop at kMaxCellCount: saturates the cells [begin, end) of the
// clamped counts, and of the inside counts when a particle lies outside.
inline void SaturateCellCounts(ParticleCells& cells, int64_t begin, int64_t end) {
    for (int64_t cell = begin; cell < end; ++cell) {
        uint32_t& value = cells.clampedCounts[size_t(cell)];
        value = std::min(value, kMaxCellCount);
    }
    if (!cells.anyOutside) {
        return;
    }
    for (int64_t cell = begin; cell < end; ++cell) {
        uint32_t& value = cells.insideCounts[size_t(cell)];
        value = std::min(value, kMaxCellCount);
    }
}

// encode(begin, end) fills the codes of each stretch of the list on the
// pool and the stretch is counted into the clamped counts, which the caller
// has sized and cleared, while its codes are fresh in the cache; when a
// particle lies outside, fills the inside counts too. The counts are not
// saturated yet (SaturateCellCounts).
template <class Encode>
void EncodeAndCountIntoClearedCells(ThreadPool& pool, ParticleCells& cells, Encode&& encode) {
    const int32_t n = int32_t(cells.codes.size());
    // One member means the whole pass runs on this thread.
    const bool shared = pool.TeamMembers() > 1;
    std::atomic<bool> anyOutside{false};
    // Each thread takes a run of consecutive blocks of the list: threads
    // that took neighbouring stretches would add to the counts of the same
    // cells at the same moment, and every such add moves the counter's cache
    // line from one core to the other (on two threads that cost a third of
    // the pass).
    const BlockSplit split = SplitIntoBlocks(n);
    // The blocks of a run are encoded and counted one at a time, while the
    // block's codes are in the cache.
    ForEachBlockRange(pool, split.count, [&](int32_t firstBlock, int32_t endBlock) {
        for (int32_t block = firstBlock; block < endBlock; ++block) {
            const int32_t begin = int32_t(split.Begin(block));
            const int32_t end = int32_t(split.End(block));
            encode(begin, end);
            if (AddClampedCells(cells.codes.data(), begin, end, cells.clampedCounts.data(),
                                shared)) {
                anyOutside.store(true, std::memory_order_relaxed);
            }
        }
    });
    cells.anyOutside = anyOutside.load();
    if (!cells.anyOutside) {
        return;
    }
    // Rare: particles beyond an open side count only for their clamped cell.
    cells.insideCounts.assign(cells.clampedCounts.size(), 0u);
    auto countInside = [&](int32_t begin, int32_t end) {
        for (int32_t index = begin; index < end; ++index) {
            const int32_t cell = InsideCellOf(cells.codes[size_t(index)]);
            if (cell < 0) {
                continue;
            }
            if (shared) {
                std::atomic_ref<uint32_t>(cells.insideCounts[size_t(cell)])
                    .fetch_add(1, std::memory_order_relaxed);
            } else {
                ++cells.insideCounts[size_t(cell)];
            }
        }
    };
    pool.ParallelFor(n, countInside);
}

// Clears the clamped counts, counts the codes encode fills
// (EncodeAndCountIntoClearedCells) and saturates the counts, on the pool.
template <class Encode>
void EncodeAndCountCells(ThreadPool& pool, int64_t cellCount, ParticleCells& cells,
                         Encode&& encode) {
    cells.clampedCounts.resize(size_t(cellCount));
    auto clear = [&](int32_t begin, int32_t end) {
        std::fill(cells.clampedCounts.begin() + begin, cells.clampedCounts.begin() + end, 0u);
    };
    pool.ParallelFor(int32_t(cellCount), clear);
    EncodeAndCountIntoClearedCells(pool, cells, encode);
    auto saturate = [&](int32_t begin, int32_t end) { SaturateCellCounts(cells, begin, end); };
    pool.ParallelFor(int32_t(cellCount), saturate);
}

// Saturating counts of the codes' clamped cells (and inside cells when a
// particle lies outside), on the pool.
inline void CountParticleCells(ThreadPool& pool, int64_t cellCount, ParticleCells& cells) {
    EncodeAndCountCells(pool, cellCount, cells, [](int32_t, int32_t) {});
}

// Every particle's code and the counts, on the pool.
inline void FindParticleCells(ThreadPool& pool, const GridShape& grid,
                              const std::vector<Particle>& particles, ParticleCells& cells) {
    cells.codes.resize(particles.size());
    EncodeAndCountCells(pool, int64_t(grid.nx) * grid.ny * grid.nz, cells,
                        [&](int32_t begin, int32_t end) {
                            for (int32_t index = begin; index < end; ++index) {
                                cells.codes[size_t(index)] =
                                    EncodeParticleCell(grid, particles[size_t(index)].position);
                            }
                        });
    cells.valid = true;
}

// Each particle's code and grid coordinates, counted into the clamped
// counts the caller has sized and cleared, and left unsaturated: the
// solid marking clears and saturates them in its own passes over the cells.
inline void FindUnsaturatedCellsAndCoordinates(ThreadPool& pool, const GridShape& grid,
                                               const std::vector<Particle>& particles,
                                               ParticleCells& cells,
                                               std::vector<Vec3>& coordinates) {
    ResizeForOverwrite(cells.codes, particles.size());
    ResizeForOverwrite(coordinates, particles.size());
    EncodeAndCountIntoClearedCells(pool, cells, [&](int32_t begin, int32_t end) {
        for (int32_t index = begin; index < end; ++index) {
            const Vec3& p = particles[size_t(index)].position;
            const Vec3 g = grid.GridCoordinates(p);
            coordinates[size_t(index)] = g;
            cells.codes[size_t(index)] = EncodeParticleCellAt(grid, p, g);
        }
    });
}

}  // namespace df
