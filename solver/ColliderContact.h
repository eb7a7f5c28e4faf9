#pragma once

#include <cstdint>
#include <vector>

#include "solver/GridLookup.h"
#include "solver/SolverRecords.h"
#include "solver/Vec3.h"

namespace df {

// Pushes `point` out of the collider triangles binned in its cell: a point
// that crossed a triangle since `previous` (when sweeping) goes back to the
// side it came from, one that lies closer than `radius` to a triangle is put
// at that distance. The velocity, when given, loses the part that points into
// the triangle. Changes nothing away from binned triangles; ignores indices
// outside the triangle list and degenerate triangles.
void ResolveColliderContact(const Vec3& previous, Vec3& point, Vec3* velocity,
                            const GridShape& grid, const std::vector<ColliderTri>& triangles,
                            const std::vector<uint32_t>& cellOffsets,
                            const std::vector<uint32_t>& cellTriangles, bool sweep, float radius);

}  // namespace df
