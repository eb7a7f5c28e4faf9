#pragma once

// Four-dimensional gradient noise (three space coordinates and time) and the
// fractal sums that build the turbulence potential. The CPU turbulence and
// the device kernels include this one definition, so a frame run on either
// path sees the same field.

#include <cmath>
#include <cstdint>

#include "solver/LatticeCoordinate.h"
#include "solver/Vec3.h"

namespace df {

// Seeds of the three potential components and the per-octave seed step.
inline constexpr int32_t kTurbulenceSeedX = 1314124245;
inline constexpr int32_t kTurbulenceSeedY = -326407282;
inline constexpr int32_t kTurbulenceSeedZ = -1966938809;
inline constexpr int32_t kTurbulenceOctaveSeedStep = 1663821227;

namespace noise_detail {

DF_HOST_DEVICE inline uint32_t RotateLeft13(uint32_t h) {
    return (h << 13) | (h >> 19);
}

DF_HOST_DEVICE inline float Fade(float f) {
    return ((6.0f * f - 15.0f) * f + 10.0f) * (f * f * f);
}

DF_HOST_DEVICE inline float Lerp(float a, float b, float s) {
    return a + s * (b - a);
}

DF_HOST_DEVICE inline uint32_t CornerHash(uint32_t seed, uint32_t x, uint32_t y, uint32_t z,
                                          uint32_t w) {
    uint32_t h = seed ^ (x * 0x8DA6B343u);
    h = RotateLeft13(h) ^ (y * 0xD8163841u);
    h = RotateLeft13(h) ^ (z * 0xCB1AB31Fu);
    h = RotateLeft13(h) ^ (w * 374761393u);
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

// One of 32 gradients with three components of +-1 and one of 0, dotted
// with the corner offset.
DF_HOST_DEVICE inline float CornerValue(uint32_t h, float qx, float qy, float qz, float qw) {
    const uint32_t k = h & 31u;
    const float first = k < 24u ? qx : qy;
    const float second = k < 16u ? qy : qz;
    const float third = k < 8u ? qz : qw;
    return ((h & 1u) ? -first : first) + ((h & 2u) ? -second : second) +
           ((h & 4u) ? -third : third);
}

}  // namespace noise_detail

// Gradient noise at (x, y, z, w): 0 at every lattice point, continuous
// across lattice cells, roughly within [-1, 1].
DF_HOST_DEVICE inline float GradientNoise3(float x, float y, float z, float w, int32_t seed) {
    using namespace noise_detail;
    const float floorX = std::floor(x);
    const float floorY = std::floor(y);
    const float floorZ = std::floor(z);
    const float floorW = std::floor(w);
    const float fx = x - floorX;
    const float fy = y - floorY;
    const float fz = z - floorZ;
    const float fw = w - floorW;
    const uint32_t cellX = LatticeCoordinate(floorX);
    const uint32_t cellY = LatticeCoordinate(floorY);
    const uint32_t cellZ = LatticeCoordinate(floorZ);
    const uint32_t cellW = LatticeCoordinate(floorW);

    // Corner values with x fastest: corner index a + 2b + 4c + 8d.
    float corner[16];
    for (uint32_t index = 0; index < 16u; ++index) {
        const uint32_t a = index & 1u;
        const uint32_t b = (index >> 1) & 1u;
        const uint32_t c = (index >> 2) & 1u;
        const uint32_t d = (index >> 3) & 1u;
        const uint32_t h = CornerHash(uint32_t(seed), cellX + a, cellY + b, cellZ + c, cellW + d);
        corner[index] = CornerValue(h, fx - float(a), fy - float(b), fz - float(c), fw - float(d));
    }
    const float sx = Fade(fx);
    const float sy = Fade(fy);
    const float sz = Fade(fz);
    const float sw = Fade(fw);
    float alongX[8];
    for (int i = 0; i < 8; ++i) {
        alongX[i] = Lerp(corner[2 * i], corner[2 * i + 1], sx);
    }
    float alongY[4];
    for (int i = 0; i < 4; ++i) {
        alongY[i] = Lerp(alongX[2 * i], alongX[2 * i + 1], sy);
    }
    float alongZ[2];
    for (int i = 0; i < 2; ++i) {
        alongZ[i] = Lerp(alongY[2 * i], alongY[2 * i + 1], sz);
    }
    return Lerp(alongZ[0], alongZ[1], sw) * 0.87f;
}

// Fractal sum of `octaves` noise octaves of one potential component: octave o
// has amplitude 0.5^o, doubled coordinates shifted by a fixed offset, and the
// seed advanced by o steps (wrapping).
DF_HOST_DEVICE inline float TurbulenceFractalNoise(Vec3 p, float t, int32_t seed, int32_t octaves) {
    float sum = 0.0f;
    float amplitude = 1.0f;
    uint32_t octaveSeed = uint32_t(seed);
    for (int32_t o = 0; o < octaves; ++o) {
        sum += amplitude * GradientNoise3(p.x, p.y, p.z, t, int32_t(octaveSeed));
        p = Vec3(2.0f * p.x + 17.31f, 2.0f * p.y - 5.77f, 2.0f * p.z + 11.13f);
        t = 2.0f * t + 3.71f;
        amplitude *= 0.5f;
        octaveSeed += uint32_t(kTurbulenceOctaveSeedStep);
    }
    return sum;
}

}  // namespace df
