/*
 * Triangle corners are turned once into flat per-vertex neighbour lists, which both smoothing
 * passes share, since smoothing moves vertices but leaves the triangles alone. Each pass reads
 * positions from a copy and writes each vertex once, so the result does not depend on how the pool
 * divides the work. Normals are computed separately and serially from the positions handed in, so
 * they have to be computed after smoothing to match the moved surface.
 */
#include "surface/MeshSmoothing.h"

#include "solver/ThreadPool.h"

namespace df {

namespace {

// Neighbour lists in one array: neighbours of v are entries start[v] ..
// start[v + 1], in the order the triangles list them.
struct Neighbours {
    std::vector<uint32_t> start;
    std::vector<uint32_t> list;
};

Neighbours BuildNeighbours(size_t vertexCount, const std::vector<uint32_t>& indices) {
    Neighbours neighbours;
    neighbours.start.assign(vertexCount + 1, 0);
    for (uint32_t corner : indices) {
        // Counted one entry to the right, so that the running sum turns counts into starts. One
        // triangle 0 1 2 on three vertices gives 0 2 2 2, then 0 2 4 6.
        neighbours.start[corner + 1] += 2;
    }
    for (size_t v = 0; v < vertexCount; ++v) {
        neighbours.start[v + 1] += neighbours.start[v];
    }
    neighbours.list.resize(indices.size() * 2);
    // Next free slot per vertex, kept apart from start, which must still hold the list bounds
    // afterwards.
    std::vector<uint32_t> cursor(neighbours.start.begin(), neighbours.start.end() - 1);
    auto append = [&](uint32_t to, uint32_t first, uint32_t second) {
        neighbours.list[cursor[to]++] = first;
        neighbours.list[cursor[to]++] = second;
    };
    for (size_t t = 0; t + 2 < indices.size(); t += 3) {
        const uint32_t a = indices[t], b = indices[t + 1], c = indices[t + 2];
        append(a, b, c);
        append(b, a, c);
        append(c, a, b);
    }
    return neighbours;
}

void SmoothingPass(std::vector<Vec3>& vertices, const Neighbours& neighbours, float lambda,
                   ThreadPool& pool) {
    // Updating in place would mix old and new positions and race between threads.
    const std::vector<Vec3> before = vertices;
    auto body = [&](int32_t begin, int32_t end) {
        for (int32_t v = begin; v < end; ++v) {
            const uint32_t first = neighbours.start[size_t(v)];
            const uint32_t last = neighbours.start[size_t(v) + 1];
            // A vertex without triangles stays put, and the mean never divides by zero.
            if (first == last) {
                continue;
            }
            Vec3 sum;
            for (uint32_t n = first; n < last; ++n) {
                sum += before[neighbours.list[n]];
            }
            const Vec3 mean = sum / float(last - first);
            const Vec3 p = before[size_t(v)];
            vertices[size_t(v)] = p + (mean - p) * lambda;
        }
    };
    pool.ParallelFor(int32_t(vertices.size()), body);
}

}  // namespace

void SmoothMesh(std::vector<Vec3>& vertices, const std::vector<uint32_t>& indices,
                ThreadPool& pool) {
    if (vertices.empty() || indices.empty()) {
        return;
    }
    const Neighbours neighbours = BuildNeighbours(vertices.size(), indices);
    SmoothingPass(vertices, neighbours, 0.5f, pool);
    SmoothingPass(vertices, neighbours, -0.53f, pool);
}

void ComputeVertexNormals(const std::vector<Vec3>& vertices, const std::vector<uint32_t>& indices,
                          std::vector<Vec3>& normals) {
    normals.assign(vertices.size(), Vec3());
    for (size_t t = 0; t + 2 < indices.size(); t += 3) {
        const uint32_t a = indices[t], b = indices[t + 1], c = indices[t + 2];
        // Its length is twice the triangle's area, so large triangles weigh more and degenerate
        // ones add nothing.
        const Vec3 face = Cross(vertices[b] - vertices[a], vertices[c] - vertices[a]);
        normals[a] += face;
        normals[b] += face;
        normals[c] += face;
    }
    for (Vec3& normal : normals) {
        const float length = Length(normal);
        normal = length > 1e-8f ? normal / length : Vec3(0.0f, 0.0f, 1.0f);
    }
}

}  // namespace df
