#pragma once

#include <cstdint>
#include <vector>

#include "solver/SolverRecords.h"
#include "solver/Vec3.h"

namespace df {

// Crossings of a line through a point with a triangle list, on either side of
// the point.
struct AxisCrossings {
    int64_t beyond = 0;  // further along the axis than the point
    int64_t before = 0;  // at the point or behind it
};

// Counts where the line through p parallel to axis (0 x, 1 y, 2 z) crosses
// the triangles, judged in projection along the axis with the probe nudged by
// (1.137e-4, 2.719e-4) dx in the other two coordinates. A point enclosed by a
// closed surface has an odd count on both sides.
AxisCrossings CountAxisCrossings(const Vec3& p, int axis, const std::vector<ColliderTri>& triangles,
                                 float dx);

}  // namespace df
