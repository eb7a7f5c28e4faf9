#pragma once

#include <vector>

#include "solver/SolverRecords.h"
#include "solver/Vec3.h"

namespace df {

// The axis-aligned box of every corner of the triangles, grown by `margin`
// on each side. An empty list gives an empty box (min > max) grown by the
// margin.
void ColliderBounds(const std::vector<ColliderTri>& triangles, float margin, Vec3& min, Vec3& max);

}  // namespace df
