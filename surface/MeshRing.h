#pragma once

// The neighbours of every vertex as the mesh's triangles name them, in one
// flat array: for a triangle (a, b, c), a lists b and c, b lists c and a, c
// lists a and b, in triangle order. Only triangles with three distinct
// corners below the vertex count, all at usable positions (solver/RecordLimits.h),
// take part.

#include <cstdint>
#include <vector>

#include "solver/RecordLimits.h"
#include "solver/Vec3.h"

namespace df {

struct MeshRing {
    std::vector<size_t> start;  // vertex count + 1 offsets into list
    std::vector<uint32_t> list;

    size_t Begin(size_t vertex) const { return start[vertex]; }
    size_t End(size_t vertex) const { return start[vertex + 1]; }
};

inline bool UsableTriangle(const std::vector<Vec3>& vertices, uint32_t a, uint32_t b, uint32_t c) {
    const size_t count = vertices.size();
    return a < count && b < count && c < count && a != b && b != c && a != c &&
           IsUsablePosition(vertices[a]) && IsUsablePosition(vertices[b]) &&
           IsUsablePosition(vertices[c]);
}

inline MeshRing BuildMeshRing(const std::vector<Vec3>& vertices,
                              const std::vector<uint32_t>& indices) {
    MeshRing ring;
    ring.start.assign(vertices.size() + 1, 0);
    const size_t triangles = indices.size() / 3;
    std::vector<uint8_t> usable(triangles, 0);
    for (size_t t = 0; t < triangles; ++t) {
        const uint32_t a = indices[3 * t], b = indices[3 * t + 1], c = indices[3 * t + 2];
        if (UsableTriangle(vertices, a, b, c)) {
            usable[t] = 1;
            ring.start[a + 1] += 2;
            ring.start[b + 1] += 2;
            ring.start[c + 1] += 2;
        }
    }
    for (size_t v = 0; v < vertices.size(); ++v) {
        ring.start[v + 1] += ring.start[v];
    }
    ring.list.resize(ring.start.back());
    std::vector<size_t> cursor(ring.start.begin(), ring.start.end() - 1);
    auto append = [&](uint32_t to, uint32_t first, uint32_t second) {
        ring.list[cursor[to]++] = first;
        ring.list[cursor[to]++] = second;
    };
    for (size_t t = 0; t < triangles; ++t) {
        if (usable[t]) {
            const uint32_t a = indices[3 * t], b = indices[3 * t + 1], c = indices[3 * t + 2];
            append(a, b, c);
            append(b, c, a);
            append(c, a, b);
        }
    }
    return ring;
}

}  // namespace df
