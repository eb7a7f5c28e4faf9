#pragma once

#include "solver/Vec3.h"

namespace df {

// Where the line through (x, y) parallel to z meets triangle (a, b, c), judged
// in projection onto the x-y plane: false when the point lies outside the
// projected triangle or the triangle is seen edge-on (|determinant| below
// minDeterminant); otherwise *z is the triangle's z interpolated at the point.
// A point on an edge counts for both triangles sharing it, so callers nudge
// their probes off the lattice of shared edges.
inline bool ProjectedCrossing(const Vec3& a, const Vec3& b, const Vec3& c, double x, double y,
                              double minDeterminant, double* z) {
    const double e1x = double(b.x) - a.x;
    const double e1y = double(b.y) - a.y;
    const double e2x = double(c.x) - a.x;
    const double e2y = double(c.y) - a.y;
    const double determinant = e1x * e2y - e2x * e1y;
    if (!(determinant >= minDeterminant || determinant <= -minDeterminant)) {
        return false;
    }
    const double px = x - a.x;
    const double py = y - a.y;
    const double weightB = (px * e2y - e2x * py) / determinant;
    const double weightC = (e1x * py - px * e1y) / determinant;
    if (!(weightB >= 0.0 && weightC >= 0.0 && weightB + weightC <= 1.0)) {
        return false;
    }
    *z = (1.0 - weightB - weightC) * a.z + weightB * b.z + weightC * c.z;
    return true;
}

// The triangle's x-y bounding box contains (x, y).
inline bool ProjectedBoxContains(const Vec3& a, const Vec3& b, const Vec3& c, double x, double y) {
    const auto lo = [](float p, float q, float r) {
        return p < q ? (p < r ? p : r) : (q < r ? q : r);
    };
    const auto hi = [](float p, float q, float r) {
        return p > q ? (p > r ? p : r) : (q > r ? q : r);
    };
    return x >= lo(a.x, b.x, c.x) && x <= hi(a.x, b.x, c.x) && y >= lo(a.y, b.y, c.y) &&
           y <= hi(a.y, b.y, c.y);
}

}  // namespace df
