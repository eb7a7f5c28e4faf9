#pragma once

// Arithmetic of the device level set and mesher over the node grid
// ((nx + 1) x (ny + 1) x (nz + 1) nodes, node (i, j, k) at
// (k Ny + j) Nx + i): the smoothstep, what a node knows of the colliders
// around it, and the segment-triangle test of the splat's visibility and the
// vertex snap. Host tests run it as it is.

#include <cstdint>

#include "solver/HostDevice.h"
#include "solver/SolverRecords.h"
#include "solver/Vec3.h"

namespace df {

// A node or cell that no collider reaches.
inline constexpr float kFarFromColliders = 1000000.0f;

DF_HOST_DEVICE inline float Clamp01(float x) {
    return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
}

DF_HOST_DEVICE inline float ClampRange(float x, float low, float high) {
    return x < low ? low : (x > high ? high : x);
}

// x^2 (3 - 2x) of x clamped to [0, 1].
DF_HOST_DEVICE inline float Smoothstep01(float x) {
    const float c = Clamp01(x);
    return c * c * (3.0f - 2.0f * c);
}

DF_HOST_DEVICE inline int64_t NodeAt(int32_t i, int32_t j, int32_t k, int32_t nodeX,
                                     int32_t nodeY) {
    return (int64_t(k) * nodeY + j) * nodeX + i;
}

// The collider distances of the (up to) eight cells around node (i, j, k):
// the smallest (minimum) and the mean of those below 100,000 (mean), each
// kFarFromColliders when there is none or no distance array.
struct NodeColliderReach {
    float minimum = kFarFromColliders;
    float mean = kFarFromColliders;
};

DF_HOST_DEVICE inline NodeColliderReach ReachAroundNode(const float* colliderDistance, int32_t i,
                                                        int32_t j, int32_t k, int32_t nx,
                                                        int32_t ny, int32_t nz) {
    NodeColliderReach reach;
    if (colliderDistance == nullptr) {
        return reach;
    }
    float sum = 0.0f;
    int32_t count = 0;
    for (int32_t c = k - 1; c <= k; ++c) {
        for (int32_t b = j - 1; b <= j; ++b) {
            for (int32_t a = i - 1; a <= i; ++a) {
                if (a < 0 || b < 0 || c < 0 || a >= nx || b >= ny || c >= nz) {
                    continue;
                }
                const float d = colliderDistance[(int64_t(c) * ny + b) * nx + a];
                reach.minimum = d < reach.minimum ? d : reach.minimum;
                if (d < 100000.0f) {
                    sum += d;
                    ++count;
                }
            }
        }
    }
    if (count > 0) {
        reach.mean = sum / float(count);
    }
    return reach;
}

// Whether the boxes of segment (p, q) and of the triangle overlap, the
// segment's widened by 0.0001 on every side.
DF_HOST_DEVICE inline bool SegmentBoxTouchesTriangle(const Vec3& p, const Vec3& q,
                                                     const ColliderTri& t) {
    const float lo[3] = {(p.x < q.x ? p.x : q.x) - 0.0001f, (p.y < q.y ? p.y : q.y) - 0.0001f,
                         (p.z < q.z ? p.z : q.z) - 0.0001f};
    const float hi[3] = {(p.x > q.x ? p.x : q.x) + 0.0001f, (p.y > q.y ? p.y : q.y) + 0.0001f,
                         (p.z > q.z ? p.z : q.z) + 0.0001f};
    const float a[3] = {t.a.x, t.a.y, t.a.z};
    const float b[3] = {t.b.x, t.b.y, t.b.z};
    const float c[3] = {t.c.x, t.c.y, t.c.z};
    for (int axis = 0; axis < 3; ++axis) {
        const float low = a[axis] < b[axis] ? (a[axis] < c[axis] ? a[axis] : c[axis])
                                            : (b[axis] < c[axis] ? b[axis] : c[axis]);
        const float high = a[axis] > b[axis] ? (a[axis] > c[axis] ? a[axis] : c[axis])
                                             : (b[axis] > c[axis] ? b[axis] : c[axis]);
        if (hi[axis] < low || lo[axis] > high) {
            return false;
        }
    }
    return true;
}

// Where segment p + t (q - p) crosses the triangle, with t accepted in
// [tLow, tHigh] and the edges widened by 0.001: the parameter t and the
// triangle's unit normal (b - a) x (c - a). False for no crossing and for a
// degenerate triangle.
struct SegmentCrossing {
    float t = 0.0f;
    Vec3 normal;
};

DF_HOST_DEVICE inline bool CrossSegmentTriangle(const Vec3& p, const Vec3& q,
                                                const ColliderTri& tri, float tLow, float tHigh,
                                                SegmentCrossing& out) {
    const Vec3 e1 = tri.b - tri.a;
    const Vec3 e2 = tri.c - tri.a;
    const Vec3 d = q - p;
    const Vec3 pv = Cross(d, e2);
    const float det = Dot(e1, pv);
    if (fabsf(det) < 1e-10f) {
        return false;
    }
    const Vec3 tv = p - tri.a;
    const float u = Dot(tv, pv) / det;
    if (u < -0.001f || u > 1.001f) {
        return false;
    }
    const Vec3 qv = Cross(tv, e1);
    const float v = Dot(d, qv) / det;
    if (v < -0.001f || u + v > 1.001f) {
        return false;
    }
    const float t = Dot(e2, qv) / det;
    if (t < tLow || t > tHigh) {
        return false;
    }
    const Vec3 n = Cross(e1, e2);
    const float length = Length(n);
    if (!(length > 1e-10f)) {
        return false;
    }
    out.t = t;
    out.normal = n / length;
    return true;
}

}  // namespace df
