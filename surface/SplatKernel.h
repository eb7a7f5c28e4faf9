#pragma once

// The per-node arithmetic of the Zhu-Bridson particle level set, one source
// for the CPU splat and the device splat, so that both lattices see the same
// nearest nodes, the same kernel weights and the same distances.

#include <cstdint>

#include "solver/HostDevice.h"
#include "solver/Vec3.h"

namespace df {

// The nearest node coordinate on one axis, halves away from zero. Values far
// outside the lattice (and NaN) are pulled to just beyond it, where the
// 5-node reach around them touches no node.
DF_HOST_DEVICE inline int32_t NearestSplatNode(float offset, float dx, int32_t lastNode) {
    const float c = offset / dx;
    if (!(c >= -3.0f)) {
        return -3;
    }
    if (c > float(lastNode + 3)) {
        return lastNode + 3;
    }
    return int32_t(roundf(c));
}

// The kernel weight (1 - d^2 / R^2)^3 of a node at squared distance d2 < R^2.
DF_HOST_DEVICE inline float SplatWeight(float distanceSquared, float radiusSquared) {
    const float t = 1.0f - distanceSquared / radiusSquared;
    return t * t * t;
}

// phi of a node that received weight: its distance to the weighted mean
// position of the particles, minus the particle radius.
DF_HOST_DEVICE inline float ZhuBridsonPhi(const Vec3& node, const Vec3& weightedPosition,
                                          float weight, float particleRadius) {
    const Vec3 mean = weightedPosition / weight;
    return Length(node - mean) - particleRadius;
}

}  // namespace df
