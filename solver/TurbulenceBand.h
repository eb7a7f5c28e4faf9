#pragma once

// The band below the liquid surface in which turbulence acts: a weight per
// cell that is 1 in air and at the surface and fades to 0 at the band depth.
// The CPU turbulence and the device kernels share this weight.

#include <cmath>
#include <cstdint>

#include "solver/CellTypes.h"
#include "solver/HostDevice.h"

namespace df {

struct TurbulenceBand {
    int32_t nx = 1;
    int32_t ny = 1;
    int32_t nz = 1;
    const uint8_t* cellType = nullptr;
    // Depth below the surface per cell (0 air, 1e30 solid or unreached fluid).
    const float* depth = nullptr;
    float thickness = 1.0f;
};

// Band weight of cell (i, j, k): 0 outside the grid and in solid cells, 1 in
// air, a raised cosine of the depth in fluid cells.
DF_HOST_DEVICE inline float TurbulenceBandWeight(const TurbulenceBand& band, int32_t i, int32_t j,
                                                 int32_t k) {
    if (i < 0 || i >= band.nx || j < 0 || j >= band.ny || k < 0 || k >= band.nz) {
        return 0.0f;
    }
    const int64_t cell = int64_t(i) + int64_t(band.nx) * (int64_t(j) + int64_t(band.ny) * k);
    const uint8_t type = band.cellType[cell];
    if (type == kAirCell) {
        return 1.0f;
    }
    if (type != kFluidCell) {
        return 0.0f;
    }
    const float d = band.depth[cell];
    if (d >= band.thickness) {
        return 0.0f;
    }
    if (d <= 0.0f) {
        return 1.0f;
    }
    return (std::cos(3.1415927f * d / band.thickness) + 1.0f) / 2.0f;
}

}  // namespace df
