#pragma once

// The ocean record the mesher hands to the GPU mesher when the solver is
// coupled to an ocean whose cascades are on the device.

#include <cstdint>

#include "ocean/OceanGPUView.h"

namespace df {

struct MeshOceanParams {
    bool enabled = true;
    OceanGPUView view;
    float originX = 0.0f;
    float originY = 0.0f;
    float level = 0.0f;
    int32_t depthCells = 6;
    int32_t bandCells = 8;
};

}  // namespace df
