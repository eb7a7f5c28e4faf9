#pragma once

#include "solver/Vec3.h"

namespace df {

// A triangle of a mesh emitter or pre-filled container in domain space, with
// the unit normal of (b - a) x (c - a).
struct SourceTri {
    Vec3 a;
    Vec3 b;
    Vec3 c;
    Vec3 normal;
};

}  // namespace df
