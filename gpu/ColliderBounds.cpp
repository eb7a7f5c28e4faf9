/*
 * Finds the box by a running minimum and maximum over the triangle corners, then widens it once at
 * the end.
 */
#include "gpu/ColliderBounds.h"

#include <algorithm>

namespace df {

void ColliderBounds(const std::vector<ColliderTri>& triangles, float margin, Vec3& min, Vec3& max) {
    // The bounds start inverted so that the first corner replaces all six, given coordinates
    // within 1e30 of zero.
    min = Vec3(1e30f, 1e30f, 1e30f);
    max = Vec3(-1e30f, -1e30f, -1e30f);
    auto include = [&min, &max](const Vec3& p) {
        min = Vec3(std::min(min.x, p.x), std::min(min.y, p.y), std::min(min.z, p.z));
        max = Vec3(std::max(max.x, p.x), std::max(max.y, p.y), std::max(max.z, p.z));
    };
    for (const ColliderTri& triangle : triangles) {
        include(triangle.a);
        include(triangle.b);
        include(triangle.c);
    }
    const Vec3 grow(margin, margin, margin);
    min -= grow;
    max += grow;
}

}  // namespace df
