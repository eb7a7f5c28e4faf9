#pragma once

// Particles per cell, by the clamped floor cell, in 16-bit counters that
// stop at 65535. The settling and de-clumping rules compare against these.

#include <cstdint>
#include <vector>

#include "solver/GridLookup.h"
#include "solver/SolverRecords.h"
#include "solver/ThreadPool.h"

namespace df {

inline constexpr uint16_t kMaxCellCount = 65535;

// The clamped floor cell of a point, or -1 for a point that is not finite.
inline int64_t ClampedCellIndex(const GridShape& grid, const Vec3& p) {
    int32_t i, j, k;
    if (!ClampedCell(grid, p, i, j, k)) {
        return -1;
    }
    return grid.Cell(i, j, k);
}

// Each particle's cell, looked up in parallel (the divisions are the costly
// part): the clamped floor cell when `clamped`, else the floor cell inside
// the grid; -1 for none.
inline void FindParticleCells(ThreadPool& pool, const GridShape& grid,
                              const std::vector<Particle>& particles, bool clamped,
                              std::vector<int32_t>& cellOfParticle) {
    cellOfParticle.resize(particles.size());
    auto body = [&](int32_t begin, int32_t end) {
        for (int32_t n = begin; n < end; ++n) {
            const Vec3& p = particles[size_t(n)].position;
            cellOfParticle[size_t(n)] =
                int32_t(clamped ? ClampedCellIndex(grid, p) : CellIndexInside(grid, p));
        }
    };
    pool.ParallelFor(int32_t(particles.size()), body);
}

// Saturating counts per cell from the particles' cells; the order of the
// increments does not matter, so the result is the same however the cells
// were found.
inline void CountParticleCells(const GridShape& grid, const std::vector<int32_t>& cellOfParticle,
                               std::vector<uint16_t>& counts) {
    counts.assign(size_t(int64_t(grid.nx) * grid.ny * grid.nz), 0);
    for (int32_t cell : cellOfParticle) {
        if (cell >= 0 && counts[size_t(cell)] < kMaxCellCount) {
            ++counts[size_t(cell)];
        }
    }
}

}  // namespace df
