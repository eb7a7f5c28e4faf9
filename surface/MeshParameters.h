#pragma once

// Radii and smoothing of the liquid surface, derived from the settings on
// every meshing call. Viscous liquid gets a wider kernel, a fatter particle
// and more smoothing rounds (the last used by the GPU mesher only).

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace df {

struct MeshParameters {
    float s = 0.0f;
    float kernelRadius = 0.0f;
    float particleRadius = 0.0f;
    int32_t smoothingRounds = 0;
};

inline MeshParameters ComputeMeshParameters(float viscosity, float surfaceTension, float dx) {
    MeshParameters parameters;
    const float sum = 0.06f * surfaceTension + 0.12f * viscosity;
    parameters.s = sum > 0.0f ? std::min(sum, 0.25f) : 0.0f;
    parameters.kernelRadius = (1.65f + 1.4f * parameters.s) * dx;
    parameters.particleRadius = (0.68f + 0.56f * parameters.s) * dx;
    float ramp = (viscosity - 0.3f) / 0.7f;
    if (ramp > 0.0f) {
        ramp = std::min(ramp, 1.0f);
        parameters.kernelRadius = std::max(parameters.kernelRadius, (2.0f + 0.45f * ramp) * dx);
        parameters.particleRadius += 0.2f * ramp * dx;
        parameters.smoothingRounds = int32_t(std::lroundf(1.0f + 7.0f * ramp));
    }
    return parameters;
}

}  // namespace df
