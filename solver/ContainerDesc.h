#pragma once

#include <cstdint>
#include <vector>

#include "solver/SourceTri.h"

namespace df {

// A container mesh that starts the simulation filled with liquid.
struct ContainerDesc {
    // Corners in domain space; the normals are not used by the fill.
    std::vector<SourceTri> triangles;
    // Fraction of the enclosed cavity to fill, measured along gravity;
    // clamped to [0, 1] on use.
    float fill = 0.5f;
    // Copied into every particle of the fill.
    uint16_t r = 0xFFFF;
    uint16_t g = 0xFFFF;
    uint16_t b = 0xFFFF;
    uint16_t liquidId = 0;
};

// What one container fill did.
struct ContainerFillResult {
    uint64_t particles = 0;
    // Volume of the enclosed cavity in scene units^3; 0 means no closed cavity.
    float innerVolume = 0.0f;
    // The particle cap stopped the fill.
    uint8_t limitReached = 0;
    // The requested fraction, or the share of the cavity's half-cells that had
    // been accepted when the cap stopped the fill.
    float filledFraction = 0.0f;
};

}  // namespace df
