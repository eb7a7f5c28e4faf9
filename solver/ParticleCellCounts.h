#pragma once

// Particles per cell, by the clamped floor cell, in 16-bit counters that
// stop at 65535. The settling and de-clumping rules compare against these.

#include <cstdint>
#include <vector>

#include "solver/GridLookup.h"
#include "solver/SolverRecords.h"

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

inline void CountParticlesPerClampedCell(const GridShape& grid,
                                         const std::vector<Particle>& particles,
                                         std::vector<uint16_t>& counts) {
    counts.assign(size_t(int64_t(grid.nx) * grid.ny * grid.nz), 0);
    for (const Particle& particle : particles) {
        const int64_t cell = ClampedCellIndex(grid, particle.position);
        if (cell >= 0 && counts[size_t(cell)] < kMaxCellCount) {
            ++counts[size_t(cell)];
        }
    }
}

}  // namespace df
