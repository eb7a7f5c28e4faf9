#pragma once
// Small surface frames the render tests build their meshes from.

#include <cmath>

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

// A closed, rippled blob around (0, 0, 0) of radius about 1: rings x segments
// quads (two triangles each) plus the caps' fans, about 2 x rings x segments
// triangles. A liquid surface's shape at any size, with smooth normals.
inline df::FrameData BlobFrame(int rings, int segments) {
    df::FrameData f;
    const float pi = 3.14159265f;
    auto radius = [](float theta, float phi) {
        return 1.0f + 0.08f * std::sin(7.0f * phi) * std::sin(5.0f * theta) +
               0.05f * std::cos(11.0f * theta + 3.0f * phi);
    };
    f.vertices.push_back({0, 0, radius(0, 0)});
    for (int r = 1; r < rings; ++r) {
        const float theta = pi * r / rings;
        for (int s = 0; s < segments; ++s) {
            const float phi = 2.0f * pi * s / segments, rad = radius(theta, phi);
            f.vertices.push_back({rad * std::sin(theta) * std::cos(phi),
                                  rad * std::sin(theta) * std::sin(phi), rad * std::cos(theta)});
        }
    }
    f.vertices.push_back({0, 0, -radius(pi, 0)});
    const uint32_t south = static_cast<uint32_t>(f.vertices.size() - 1);
    auto at = [&](int r, int s) {
        return static_cast<uint32_t>(1 + (r - 1) * segments + s % segments);
    };
    for (int s = 0; s < segments; ++s)
        f.indices.insert(f.indices.end(), {0u, at(1, s), at(1, s + 1)});
    for (int r = 1; r + 1 < rings; ++r)
        for (int s = 0; s < segments; ++s)
            f.indices.insert(f.indices.end(), {at(r, s), at(r + 1, s), at(r + 1, s + 1), at(r, s),
                                               at(r + 1, s + 1), at(r, s + 1)});
    for (int s = 0; s < segments; ++s)
        f.indices.insert(f.indices.end(), {south, at(rings - 1, s + 1), at(rings - 1, s)});
    for (const df::Vec3& v : f.vertices) {
        const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        f.normals.push_back({v.x / len, v.y / len, v.z / len});
    }
    return f;
}
