#pragma once
// Small surface frames the render tests build their meshes from.

#include "surface/FrameData.h"

// A unit quad in the z = 0 plane as two triangles, normals up.
inline df::FrameData QuadFrame() {
    df::FrameData f;
    f.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    f.indices = {0, 1, 2, 0, 2, 3};
    f.normals.assign(4, df::Vec3{0, 0, 1});
    return f;
}

// A grid of n x n quads over [0, size]^2 at height z, for larger meshes.
inline df::FrameData GridFrame(int n, float size, float z) {
    df::FrameData f;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            f.vertices.push_back({size * i / n, size * j / n, z});
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const uint32_t a = static_cast<uint32_t>(j * (n + 1) + i), b = a + 1, c = a + n + 1,
                           d = c + 1;
            f.indices.insert(f.indices.end(), {a, b, d, a, d, c});
        }
    f.normals.assign(f.vertices.size(), df::Vec3{0, 0, 1});
    return f;
}
