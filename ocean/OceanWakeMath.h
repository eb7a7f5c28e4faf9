#pragma once

// Arithmetic the wake kernels share, written once for the device and for
// host tests: smoothstep, the integer hash and value noise, the
// order-preserving float encoding of the hull raster, the particle random
// stream, bilinear reads of the wake grid and of the ocean view.

#include <math.h>
#include <string.h>

#include <cstdint>

#include "ocean/OceanGPUView.h"
#include "solver/HostDevice.h"
#include "solver/LatticeCoordinate.h"

namespace df {

DF_HOST_DEVICE inline float WakeSat(float x) {
    return fminf(fmaxf(x, 0.0f), 1.0f);
}

// Smoothstep on 0..1: t^2 (3 - 2t).
DF_HOST_DEVICE inline float WakeSmoothStep(float t) {
    t = WakeSat(t);
    return t * t * (3.0f - 2.0f * t);
}

// A value in 0..1 from two words.
DF_HOST_DEVICE inline float WakeHash(uint32_t a, uint32_t b) {
    const uint32_t st = (a ^ b) * 747796405u + 2891336453u;
    const uint32_t w = ((st >> ((st >> 28) + 4u)) ^ st) * 277803737u;
    return float((w >> 22) ^ (w & 0xFFFFu)) * 1.5259022e-05f;
}

// Smooth value noise in 0..1 on the integer lattice.
DF_HOST_DEVICE inline float WakeValueNoise(float x, float y) {
    const float fx0 = floorf(x);
    const float fy0 = floorf(y);
    const float fx = x - fx0;
    const float fy = y - fy0;
    const uint32_t a = LatticeCoordinate(fx0) * 374761393u;
    const uint32_t b = LatticeCoordinate(fy0) * 668265263u;
    const float c00 = WakeHash(a, b);
    const float c10 = WakeHash(a + 374761393u, b);
    const float c01 = WakeHash(a, b + 668265263u);
    const float c11 = WakeHash(a + 374761393u, b + 668265263u);
    const float sx = WakeSmoothStep(fx);
    const float sy = WakeSmoothStep(fy);
    return (1.0f - sy) * ((1.0f - sx) * c00 + sx * c10) + sy * ((1.0f - sx) * c01 + sx * c11);
}

// Order-preserving encoding for atomic integer min/max: the bit pattern as a
// signed integer when that is not negative, else the pattern with all but
// the sign bit flipped. Deciding by the integer, not the float, keeps -0
// just below +0 rather than below every negative number. Its own inverse.
DF_HOST_DEVICE inline int32_t EncodeOrderedFloat(float f) {
    int32_t bits = 0;
    memcpy(&bits, &f, sizeof bits);
    return bits >= 0 ? bits : (bits ^ 0x7FFFFFFF);
}

DF_HOST_DEVICE inline float DecodeOrderedFloat(int32_t encoded) {
    const int32_t bits = encoded >= 0 ? encoded : (encoded ^ 0x7FFFFFFF);
    float f = 0.0f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

// The particle kernels' random stream: seeded from one word, each draw a
// uniform value in [0, 1).
struct WakeRandom {
    uint32_t state;

    DF_HOST_DEVICE explicit WakeRandom(uint32_t seedWord) {
        const uint32_t st = seedWord * 747796405u + 2891336453u;
        const uint32_t w = ((st >> ((st >> 28) + 4u)) ^ st) * 277803737u;
        state = (w >> 22) ^ w;
    }

    DF_HOST_DEVICE float Next() {
        const uint32_t st = state * 747796405u + 2326157778u;
        const uint32_t w = ((st >> ((st >> 28) + 4u)) ^ st) * 277803737u;
        state = (w >> 22) ^ w;
        return float(state & 0xFFFFFFu) * (1.0f / 16777216.0f);
    }

    // floor(rate), plus one with the probability of its fraction.
    DF_HOST_DEVICE int32_t Count(float rate) {
        const float whole = floorf(rate);
        return int32_t(whole) + (Next() < rate - whole ? 1 : 0);
    }
};

// The wake grid's placement: N cells of size h from (ox, oy).
struct WakeGrid {
    int32_t n;
    float h;
    float ox;
    float oy;

    DF_HOST_DEVICE float CentreX(int32_t i) const { return ox + (float(i) + 0.5f) * h; }
    DF_HOST_DEVICE float CentreY(int32_t j) const { return oy + (float(j) + 0.5f) * h; }
    DF_HOST_DEVICE float CellX(float x) const { return (x - ox) / h - 0.5f; }
    DF_HOST_DEVICE float CellY(float y) const { return (y - oy) / h - 0.5f; }
    // Cell coordinates within 0..N - 1 on both axes.
    DF_HOST_DEVICE bool Contains(float x, float y) const {
        const float gx = CellX(x);
        const float gy = CellY(y);
        const float last = float(n - 1);
        return gx >= 0.0f && gx <= last && gy >= 0.0f && gy <= last;
    }
    // Distance in cells of cell coordinates to the nearest border.
    DF_HOST_DEVICE float BorderDistance(float gx, float gy) const {
        const float last = float(n - 1);
        return fminf(fminf(gx, last - gx), fminf(gy, last - gy));
    }
    DF_HOST_DEVICE int32_t BorderDistance(int32_t i, int32_t j) const {
        const int32_t a = i < n - 1 - i ? i : n - 1 - i;
        const int32_t b = j < n - 1 - j ? j : n - 1 - j;
        return a < b ? a : b;
    }
};

// Bilinear read of a grid field at cell coordinates (gx, gy), clamped to it.
DF_HOST_DEVICE inline float WakeBilinearAtCell(const float* field, int32_t n, float gx, float gy) {
    const float last = float(n - 1);
    gx = fminf(fmaxf(gx, 0.0f), last);
    gy = fminf(fmaxf(gy, 0.0f), last);
    const int32_t i0 = int32_t(gx);
    const int32_t j0 = int32_t(gy);
    const int32_t i1 = i0 + 1 < n ? i0 + 1 : n - 1;
    const int32_t j1 = j0 + 1 < n ? j0 + 1 : n - 1;
    const float tx = gx - float(i0);
    const float ty = gy - float(j0);
    const float* row0 = field + size_t(j0) * size_t(n);
    const float* row1 = field + size_t(j1) * size_t(n);
    return (1.0f - ty) * ((1.0f - tx) * row0[i0] + tx * row0[i1]) +
           ty * ((1.0f - tx) * row1[i0] + tx * row1[i1]);
}

// Bilinear read at a position in simulation space.
DF_HOST_DEVICE inline float WakeBilinear(const float* field, const WakeGrid& g, float x, float y) {
    return WakeBilinearAtCell(field, g.n, g.CellX(x), g.CellY(y));
}

// The wake height at a position, 0 outside the grid.
DF_HOST_DEVICE inline float WakeHeightAt(const float* height, const WakeGrid& g, float x, float y) {
    return g.Contains(x, y) ? WakeBilinear(height, g, x, y) : 0.0f;
}

// The four texels of one cascade around (x, y), with wrap-around.
struct OceanTexels {
    size_t cells[4];
    float weights[4];
};

DF_HOST_DEVICE inline OceanTexels OceanTexelsAt(float x, float y, float inverseTile, int32_t c) {
    const float fu = x * inverseTile;
    const float fv = y * inverseTile;
    const float u = (fu - floorf(fu)) * 256.0f;
    const float v = (fv - floorf(fv)) * 256.0f;
    const float u0 = floorf(u);
    const float v0 = floorf(v);
    const int32_t i0 = int32_t(u0) & 255;
    const int32_t j0 = int32_t(v0) & 255;
    const int32_t i1 = (i0 + 1) & 255;
    const int32_t j1 = (j0 + 1) & 255;
    const float tx = u - u0;
    const float ty = v - v0;
    const size_t base = size_t(c) * 65536u;
    OceanTexels t;
    t.cells[0] = base + size_t(j0) * 256u + size_t(i0);
    t.cells[1] = base + size_t(j0) * 256u + size_t(i1);
    t.cells[2] = base + size_t(j1) * 256u + size_t(i0);
    t.cells[3] = base + size_t(j1) * 256u + size_t(i1);
    t.weights[0] = (1.0f - tx) * (1.0f - ty);
    t.weights[1] = tx * (1.0f - ty);
    t.weights[2] = (1.0f - tx) * ty;
    t.weights[3] = tx * ty;
    return t;
}

DF_HOST_DEVICE inline bool OceanViewReadable(const OceanGPUView& view) {
    return view.displacementFoam != nullptr && view.velocity != nullptr;
}

// Ocean height at (x, y) in the view's units, 0 without device arrays.
DF_HOST_DEVICE inline float OceanViewHeight(const OceanGPUView& view, float x, float y) {
    if (!OceanViewReadable(view) || !isfinite(x) || !isfinite(y)) {
        return 0.0f;
    }
    float sum = 0.0f;
    for (int32_t c = 0; c < 3; ++c) {
        const OceanTexels t = OceanTexelsAt(x, y, view.inverseTileSize[c], c);
        for (int32_t k = 0; k < 4; ++k) {
            sum += t.weights[k] * view.displacementFoam[t.cells[k] * 4 + 2];
        }
    }
    return view.heightGain * sum;
}

struct OceanVelocity {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

// Ocean surface velocity at (x, y), 0 without device arrays.
DF_HOST_DEVICE inline OceanVelocity OceanViewVelocity(const OceanGPUView& view, float x, float y) {
    OceanVelocity v;
    if (!OceanViewReadable(view) || !isfinite(x) || !isfinite(y)) {
        return v;
    }
    for (int32_t c = 0; c < 3; ++c) {
        const OceanTexels t = OceanTexelsAt(x, y, view.inverseTileSize[c], c);
        for (int32_t k = 0; k < 4; ++k) {
            const float* texel = view.velocity + t.cells[k] * 4;
            v.x += t.weights[k] * texel[0];
            v.y += t.weights[k] * texel[1];
            v.z += t.weights[k] * texel[2];
        }
    }
    v.x *= view.velocityGain;
    v.y *= view.velocityGain;
    v.z *= view.velocityGain;
    return v;
}

// Position of (x, y) in the frame of a boat at (bx, by) heading (cos, sin).
DF_HOST_DEVICE inline void WakeBoatFrame(float x, float y, float bx, float by, float cosHeading,
                                         float sinHeading, float& along, float& across) {
    const float dx = x - bx;
    const float dy = y - by;
    along = dx * cosHeading + dy * sinHeading;
    across = dy * cosHeading - dx * sinHeading;
}

// 0 at the stern, 1 at the bow.
DF_HOST_DEVICE inline float WakeHullPosition(float along, float stern, float hullLength) {
    return (along - stern) / fmaxf(4.0f, hullLength);
}

// How far the boat is into planing: 0 below a Froude number of 0.22, 1 above 0.52.
DF_HOST_DEVICE inline float WakeFroudeShape(float speed, float hullLength) {
    return WakeSmoothStep(WakeSat((speed / sqrtf(9.81f * fmaxf(4.0f, hullLength)) - 0.22f) / 0.3f));
}

}  // namespace df
