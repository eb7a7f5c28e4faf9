#pragma once

#include <cstdint>
#include <vector>

#include "solver/Vec3.h"

namespace df {

// An external acceleration field (scene units per s^2) on a regular grid;
// node (i, j, k) is at values[i + nx * (j + ny * k)].
struct ForceFieldGrid {
    Vec3 origin;
    float cell = 0.0f;
    int32_t nx = 0;
    int32_t ny = 0;
    int32_t nz = 0;
    std::vector<Vec3> values;

    bool IsValid() const;
};

}  // namespace df
