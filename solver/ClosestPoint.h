#pragma once

// Closest point of a triangle to a point, shared by the solid marking, the
// collider bins, the whitewater collisions, the pre-fills and device code.

#include "solver/Vec3.h"

namespace df {

// Closest point of segment (a, b); a for a segment of length 0.
DF_HOST_DEVICE inline Vec3 ClosestPointOnSegment(const Vec3& p, const Vec3& a, const Vec3& b) {
    const Vec3 ab = b - a;
    const float length2 = Dot(ab, ab);
    if (!(length2 > 0.0f)) {
        return a;
    }
    float t = Dot(p - a, ab) / length2;
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    return a + ab * t;
}

// The Voronoi-region walk in a fixed order: vertex a, vertex b, edge ab,
// vertex c, edge ac, edge bc, then the face. Degenerate triangles take the
// same walk, except that an edge of length 0 is never chosen (its division
// would be 0/0) and a triangle of area 0 that reaches the face step takes
// the nearest of its three edges, so the answer is always a point of the
// triangle and never NaN.
DF_HOST_DEVICE inline Vec3 ClosestPointOnTriangle(const Vec3& p, const Vec3& a, const Vec3& b,
                                                  const Vec3& c) {
    const Vec3 ab = b - a;
    const Vec3 ac = c - a;
    const Vec3 ap = p - a;
    const float d1 = Dot(ab, ap);
    const float d2 = Dot(ac, ap);
    if (d1 <= 0.0f && d2 <= 0.0f) {
        return a;
    }
    const Vec3 bp = p - b;
    const float d3 = Dot(ab, bp);
    const float d4 = Dot(ac, bp);
    if (d3 >= 0.0f && d4 <= d3) {
        return b;
    }
    const float vc = d1 * d4 - d3 * d2;
    if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f && d1 - d3 > 0.0f) {
        return a + ab * (d1 / (d1 - d3));
    }
    const Vec3 cp = p - c;
    const float d5 = Dot(ab, cp);
    const float d6 = Dot(ac, cp);
    if (d6 >= 0.0f && d5 <= d6) {
        return c;
    }
    const float vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f && d2 - d6 > 0.0f) {
        return a + ac * (d2 / (d2 - d6));
    }
    const float va = d3 * d6 - d5 * d4;
    if (va <= 0.0f && (d4 - d3) >= 0.0f && (d5 - d6) >= 0.0f && (d4 - d3) + (d5 - d6) > 0.0f) {
        return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    }
    const float area2 = va + vb + vc;
    if (!(area2 > 0.0f)) {
        const Vec3 onAb = ClosestPointOnSegment(p, a, b);
        const Vec3 onBc = ClosestPointOnSegment(p, b, c);
        const Vec3 onCa = ClosestPointOnSegment(p, c, a);
        const float dAb = Dot(onAb - p, onAb - p);
        const float dBc = Dot(onBc - p, onBc - p);
        const float dCa = Dot(onCa - p, onCa - p);
        return dAb <= dBc ? (dAb <= dCa ? onAb : onCa) : (dBc <= dCa ? onBc : onCa);
    }
    const float s = 1.0f / area2;
    return a + ab * (vb * s) + ac * (vc * s);
}

}  // namespace df
