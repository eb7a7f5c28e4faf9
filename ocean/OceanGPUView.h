#pragma once

#include <cstddef>

namespace df {

// The ocean's device arrays as kernels read them, passed by value. The
// displacement array packs (Dx, Dy, height, foam) per texel, velocity
// (vx, vy, vz, 0) and slopes (dh/dx, dh/dy); each holds three 256 x 256
// cascades one after the other.
struct OceanGPUView {
    const float* displacementFoam = nullptr;
    const float* velocity = nullptr;
    const float* slopes = nullptr;
    float tileSize[3] = {170.0f, 32.0f, 6.0f};
    float inverseTileSize[3] = {1.0f / 170.0f, 1.0f / 32.0f, 1.0f / 6.0f};
    // Metres per caller length unit.
    float scale = 0.01f;
    float inverseScale = 100.0f;
    float heightGain = 1.0f;
    float velocityGain = 1.0f;

    bool HasArrays() const {
        return displacementFoam != nullptr && velocity != nullptr && slopes != nullptr;
    }
};

static_assert(sizeof(void*) == 8, "the view's layout assumes 64-bit pointers");
static_assert(sizeof(OceanGPUView) == 64);
static_assert(offsetof(OceanGPUView, tileSize) == 24);
static_assert(offsetof(OceanGPUView, inverseTileSize) == 36);
static_assert(offsetof(OceanGPUView, scale) == 48);
static_assert(offsetof(OceanGPUView, velocityGain) == 60);

}  // namespace df
