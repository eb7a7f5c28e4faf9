#pragma once

#include <cstdint>
#include <vector>

#include "solver/SourceTri.h"
#include "solver/Vec3.h"

namespace df {

// One liquid source as the solver sees it in one frame (host only).
struct EmitterDesc {
    Vec3 centre;
    // Half extent per axis: a sphere's radius, a box's half sizes.
    Vec3 size;
    Vec3 velocity;
    // 1 is nominal; 0.001 or less emits nothing.
    float flow = 1.0f;
    bool sphere = false;
    bool mesh = false;
    bool surfaceMode = false;
    std::vector<SourceTri> triangles;
    Vec3 prevCentre;
    bool hasPrev = false;
    uint16_t r = 0xFFFF;
    uint16_t g = 0xFFFF;
    uint16_t b = 0xFFFF;
    uint16_t liquidId = 0;
};

}  // namespace df
