#pragma once

// How the pressure solve and the advection treat cells that hold more
// particles than liquid at rest does. Sources and container fills place one
// particle per half-cell, eight per cell. Once the liquid moves, single
// cells hold anywhere from about 4 to 13 particles while the liquid keeps its
// density, so the solve judges crowding by the mean count of the block of
// cells around a cell, whose spread is far narrower. The CPU stages and the
// device kernels include this one definition.

#include <cstdint>

#include "solver/CellTypes.h"
#include "solver/Vec3.h"

namespace df {

// Particles per cell that sources and fills create.
inline constexpr float kRestParticlesPerCell = 8.0f;

// Block means up to this many particles per cell are liquid at rest: the rest
// density plus the spread of the block means in flowing liquid at that
// density (in a dam break whose interior held 8.0 particles per cell, 99 % of
// the interior blocks stayed at or below 8.6 to 8.8).
inline constexpr float kCrowdReference = kRestParticlesPerCell + 1.0f;

// Mean particle count of the cells of the 3 x 3 x 3 block around cell
// (i, j, k) that lie inside the grid and are not solid (air counts as empty,
// so the block thins out toward the free surface and never toward a wall).
// countAt(cell index) gives a cell's count; cellType holds one entry per cell
// of an nx x ny x nz grid.
template <class CountAt>
DF_HOST_DEVICE inline float BlockParticleCountOf(CountAt&& countAt, const uint8_t* cellType,
                                                 int32_t nx, int32_t ny, int32_t nz, int32_t i,
                                                 int32_t j, int32_t k) {
    float sum = 0.0f;
    int32_t cells = 0;
    for (int32_t c = k - 1; c <= k + 1; ++c) {
        for (int32_t b = j - 1; b <= j + 1; ++b) {
            for (int32_t a = i - 1; a <= i + 1; ++a) {
                if (a < 0 || b < 0 || c < 0 || a >= nx || b >= ny || c >= nz) {
                    continue;
                }
                const int64_t cell = int64_t(a) + int64_t(nx) * (int64_t(b) + int64_t(ny) * c);
                if (cellType[cell] == kSolidCell) {
                    continue;
                }
                sum += float(countAt(cell));
                ++cells;
            }
        }
    }
    return cells > 0 ? sum / float(cells) : 0.0f;
}

// The same over an array of counts: Count is the counts' integer type (16
// bits on the CPU, 32 on the device).
template <class Count>
DF_HOST_DEVICE inline float BlockParticleCount(const Count* counts, const uint8_t* cellType,
                                               int32_t nx, int32_t ny, int32_t nz, int32_t i,
                                               int32_t j, int32_t k) {
    return BlockParticleCountOf([counts](int64_t cell) { return counts[cell]; }, cellType, nx, ny,
                                nz, i, j, k);
}

// Extra outflow of a fluid cell whose block holds `blockCount` particles per
// cell, in face-velocity units (scene units per s): 0.06 dx/dt per reference
// of excess, at most four references.
DF_HOST_DEVICE inline float CrowdOutflow(float blockCount, float dx, float dt) {
    if (!(blockCount > kCrowdReference)) {
        return 0.0f;
    }
    const float excess = (blockCount - kCrowdReference) / kCrowdReference;
    const float clamped = excess < 4.0f ? excess : 4.0f;
    return 0.06f * dx * (1.0f / (dt > 1e-4f ? dt : 1e-4f)) * clamped;
}

// Whether the advection's spreading nudges the particles of a cell holding
// `count` particles, whose block holds `blockCount` per cell, toward an
// emptier neighbour: only a crowded cell in crowded liquid, so clumps that
// form and dissolve in liquid at its rest density, and full cells at the
// free surface, are left to the flow.
DF_HOST_DEVICE inline bool CrowdedCell(int32_t count, float blockCount) {
    return float(count) > kCrowdReference && blockCount > kCrowdReference;
}

}  // namespace df
