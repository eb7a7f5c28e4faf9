#pragma once

// The arithmetic rules of the GPU frame step that do not touch the device:
// the per-substep sleep and damping, the viscous sweep counts, the pressure
// iteration count of large grids and the room an ocean scroll reserves for
// its spawn.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace df {

// Substeps a particle must rest before it sleeps; 0 turns sleeping off.
inline int32_t SleepLimit(int32_t substeps, int32_t sleepSteps) {
    if (sleepSteps < 1) {
        return 0;
    }
    return int32_t(std::min<int64_t>(int64_t(std::max(substeps, 1)) * sleepSteps, 254));
}

// The per-substep share of a frame's rest damping.
inline float SubstepDamping(float restDamping, int32_t substeps) {
    const float d = std::min(std::max(restDamping, 0.0f), 0.99f);
    const int32_t n = std::max(substeps, 1);
    if (n > 1 && d > 0.0f) {
        return 1.0f - std::pow(1.0f - d, 1.0f / float(n));
    }
    return d;
}

// Pressure sweep pairs of a grid whose longest axis is `longest` cells:
// grids above 140 cells get proportionally more, up to 200.
inline int32_t PressureIterations(int32_t pressureIters, int32_t longest) {
    if (longest <= 140) {
        return pressureIters;
    }
    const int32_t scaled = int32_t(std::lround(double(longest) / 140.0 * double(pressureIters)));
    return std::max(pressureIters, std::min(scaled, 200));
}

// The implicit viscosity's diffusion number of one substep and its sweeps.
inline float ViscousAlpha(float viscosity, float unitScale, float dt, float dx) {
    const float metres = std::max(unitScale, 1e-6f);
    return std::pow(10.0f, 4.7f * std::min(viscosity, 1.0f)) * 1e-5f / (metres * metres) * dt /
           (dx * dx);
}

inline int32_t ViscousSweepCount(float alpha) {
    const float sweeps = std::ceil(8.0f * std::sqrt(alpha) + 10.0f);
    return int32_t(std::min(std::max(sweeps, 10.0f), 60.0f));
}

// Particles an ocean scroll of (sx, sy) may spawn: 8 per cell of the exposed
// columns and rows (one more each), within what the device may still hold.
inline uint64_t OceanSpawnReserve(int32_t nx, int32_t ny, int32_t nz, int32_t sx, int32_t sy,
                                  uint64_t count, uint64_t deviceLimit) {
    const uint64_t columns = uint64_t(std::abs(sx)) + 1;
    const uint64_t rows = uint64_t(std::abs(sy)) + 1;
    const uint64_t wanted = (uint64_t(ny) * columns + uint64_t(nx) * rows) * uint64_t(nz) * 8;
    const uint64_t room = deviceLimit - std::min(count, deviceLimit);
    return std::min(wanted, room);
}

}  // namespace df
