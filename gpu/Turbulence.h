#pragma once

// Surface turbulence on the device: the discrete curl of a three-component
// noise potential sampled on grid edges, faded by depth below the surface.
// Every edge sample is one function of the edge, so the faces around it see
// the same bits and the added field has no discrete divergence.

#include <cstdint>

#include "platform/cuda/CudaCompat.h"

namespace df {

namespace turb {

// Passed by pointer to GpuApplyTurbulence and by value to the face kernels.
struct Params {
    float strength = 0.0f;     // already scaled by the frame step
    float inverseSize = 1.0f;  // 1 / size
    float size = 1.0f;         // feature size of the noise, scene units
    float time = 0.0f;         // noise time of this substep
    float band = 1.0f;         // depth at which the turbulence has faded out
    int32_t octaves = 1;       // noise octaves (the frame step keeps 1..3)
};

}  // namespace turb

// The grid as the face kernels read it, passed by value.
struct TurbGrid {
    int32_t nx = 0;
    int32_t ny = 0;
    int32_t nz = 0;
    float dx = 1.0f;
    float ox = 0.0f;
    float oy = 0.0f;
    float oz = 0.0f;
    const uint8_t* cellFlags = nullptr;
    const float* depth = nullptr;
};

// Jacobi sweeps of the depth for a band: ceil(band / dx) + 1, raised to the
// next even count and held at 24; 2 when that is below 1 or not a number,
// or too large for an integer.
int32_t TurbulenceDepthSweeps(float band, float dx);

// Adds scale x the turbulence velocity to the faces of u, v, w on the stream.
// With recomputeDepth the depth is rebuilt first (result in `depth`, with
// `depthScratch` as the other half of the ping-pong pair); otherwise the
// depth array is used as it stands. No result: launch errors surface at the
// caller's next check.
void GpuApplyTurbulence(cudaStream_t stream, int32_t nx, int32_t ny, int32_t nz, float dx, float ox,
                        float oy, float oz, const uint8_t* cellFlags, float* depth,
                        float* depthScratch, bool recomputeDepth, const turb::Params* params,
                        float scale, float* u, float* v, float* w);

}  // namespace df
