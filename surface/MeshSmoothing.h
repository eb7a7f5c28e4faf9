#pragma once

// Finishing of an extracted mesh: two Taubin passes (shrink, then inflate)
// over the vertex neighbours, and area-weighted vertex normals.

#include <cstdint>
#include <vector>

#include "solver/Vec3.h"

namespace df {

class ThreadPool;

// Moves each vertex with neighbours to p + lambda (mean of neighbours - p),
// first with lambda 0.5 and then with -0.53. A neighbour shared by two
// triangles counts twice. Parallel over the vertices.
void SmoothMesh(std::vector<Vec3>& vertices, const std::vector<uint32_t>& indices,
                ThreadPool& pool);

// Sum of the unnormalised face normals of the triangles around each vertex,
// divided by its length; (0, 0, 1) where that length is not above 1e-8.
void ComputeVertexNormals(const std::vector<Vec3>& vertices, const std::vector<uint32_t>& indices,
                          std::vector<Vec3>& normals);

}  // namespace df
