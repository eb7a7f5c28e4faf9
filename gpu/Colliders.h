#pragma once

// Collider voxelisation on the device: the frame's collider triangles and
// closed domain walls become per-cell collider data (solid flags, distance
// and key of the nearest triangle, a collider velocity, and per-cell lists
// of nearby triangles in compressed-row form). Unchanged inputs, judged by
// an FNV-1a 64-bit key, skip all work.

#include <cstdint>
#include <vector>

#include "solver/SolverRecords.h"
#include "solver/TuningTable.h"

namespace df {

struct GpuBackend;

// The closed sides of the domain; a closed side's outer cell layer is solid.
struct ColliderWalls {
    bool closedX = false;
    bool closedY = false;
    bool closedBottom = false;
    bool closedTop = false;
};

// Triangles count for a cell's distance and key within this many cells of
// its centre, and for its list and velocity within the second.
inline constexpr float kColliderReachCells = 1.5f;
inline constexpr float kColliderListReachCells = 1.35f;

// The change key of one voxelisation: FNV-1a 64 over the wall bytes, the
// loaded tuning values, the triangle count and the triangle words.
uint64_t ColliderVoxelHash(const ColliderWalls& walls, const TuningValues& loadedTuning,
                           const std::vector<ColliderTri>& triangles);

// Turns per-row list totals into exclusive row offsets and their total.
// False when the total exceeds 2^32 - 1 entries (a 32-bit list offset could
// not address them; a row total of 2^32 - 1 is the device's saturated value
// and counts as too many).
bool RowOffsetsFromTotals(std::vector<uint32_t>& rows, uint32_t& total);

// Voxelises the triangles (domain space) into the backend's collider arrays
// on its stream, after uploading the tuning table. Sets collidersPresent and
// colliderTriCount on every call. True when the arrays hold the result,
// also when unchanged inputs skipped the work; false when an allocation,
// copy or wait failed (the next call then redoes everything).
bool GpuVoxelizeColliders(GpuBackend& backend, const ColliderWalls& walls,
                          const std::vector<ColliderTri>& triangles);

// Turns air cells whose solidBacking byte is set into solid cells (the leak
// guard behind thin colliders); whether the launch was accepted.
bool GpuApplySolidBacking(GpuBackend& backend);

}  // namespace df
