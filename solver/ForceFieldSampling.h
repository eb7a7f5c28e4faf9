#pragma once

// Trilinear sampling of a force-field lattice, blended from the previous
// frame's values to the current ones; shared by the CPU pass and the device
// kernel. Node (i, j, k) is at i + nx (j + ny k).

#include <cstdint>

#include "solver/HostDevice.h"
#include "solver/Vec3.h"

namespace df {

// Lattice coordinate of p on one axis: base node and weight toward the next.
// Positions beyond the lattice (or not a number) clamp to its ends.
DF_HOST_DEVICE inline void ForceFieldAxis(float p, float origin, float inverseCell, int32_t nodes,
                                          int32_t& base, float& weight) {
    float f = (p - origin) * inverseCell;
    if (!(f > 0.0f)) {
        f = 0.0f;
    }
    const float last = float(nodes - 1);
    const float m = f < last ? f : last;
    const int32_t whole = int32_t(m);
    base = nodes - 2 < whole ? nodes - 2 : whole;
    weight = m - float(base);
}

// The field at `position`: previous + (current - previous) x t at each
// corner, or the current values alone when `previous` is null.
DF_HOST_DEVICE inline Vec3 SampleForceLattice(const Vec3& position, const Vec3* previous,
                                              const Vec3* current, int32_t nx, int32_t ny,
                                              int32_t nz, const Vec3& origin, float inverseCell,
                                              float t) {
    int32_t bx = 0, by = 0, bz = 0;
    float wx = 0.0f, wy = 0.0f, wz = 0.0f;
    ForceFieldAxis(position.x, origin.x, inverseCell, nx, bx, wx);
    ForceFieldAxis(position.y, origin.y, inverseCell, ny, by, wy);
    ForceFieldAxis(position.z, origin.z, inverseCell, nz, bz, wz);
    auto value = [&](int32_t i, int32_t j, int32_t k) {
        const int64_t index = int64_t(i) + int64_t(nx) * (int64_t(j) + int64_t(ny) * int64_t(k));
        if (previous == nullptr) {
            return current[index];
        }
        const Vec3& before = previous[index];
        return before + (current[index] - before) * t;
    };
    auto lerp = [](const Vec3& a, const Vec3& b, float s) { return a + (b - a) * s; };
    const Vec3 x00 = lerp(value(bx, by, bz), value(bx + 1, by, bz), wx);
    const Vec3 x10 = lerp(value(bx, by + 1, bz), value(bx + 1, by + 1, bz), wx);
    const Vec3 x01 = lerp(value(bx, by, bz + 1), value(bx + 1, by, bz + 1), wx);
    const Vec3 x11 = lerp(value(bx, by + 1, bz + 1), value(bx + 1, by + 1, bz + 1), wx);
    return lerp(lerp(x00, x10, wy), lerp(x01, x11, wy), wz);
}

}  // namespace df
