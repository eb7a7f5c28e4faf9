#pragma once

// The mesher's output arrays on the device and their download through the
// pinned staging buffer.

#include <cstdint>
#include <vector>

#include "gpu/GpuBackend.h"

namespace df {

// Vertices and indices the mesh arrays hold at first, and at most after a regrow.
inline constexpr int32_t kMeshCapacityTarget = 6000000;
inline constexpr int32_t kMeshCapacityLimit = 24000000;
// The staging buffer never grows beyond this many bytes.
inline constexpr uint64_t kMeshStagingLimit = 268435456;

// Replaces the four mesh arrays by arrays of `capacity` vertices or indices
// (contents dropped) and makes sure the two counters exist. On failure the
// capacity is 0, so no later call trusts arrays that are gone.
bool GpuAllocMeshBuffers(GpuBackend** holder, int32_t capacity);

// Copies the first vertexCount positions, normals and velocities and the
// first indexCount indices into the outputs (already sized), through the
// staging buffer when it holds them all, else directly; waits for the
// stream. False on any failure.
bool DownloadMesh(GpuBackend& b, uint32_t vertexCount, uint32_t indexCount,
                  std::vector<Vec3>& positions, std::vector<Vec3>& normals,
                  std::vector<Vec3>& velocities, std::vector<uint32_t>& indices);

}  // namespace df
