#pragma once

// The largest coordinate the surface, display and render code works with.
// Below it every product that code forms from positions stays a finite
// float: edges are at most 2e9 long, so their cross products stay below
// 8e18 and the squared lengths of those below 2e38, and a box's surface
// area times any triangle count stays far from the float range. No scene
// comes near it (a simulation domain is at most 100000 units a side), so a
// position beyond it, like one that is not finite, can only be damage.

#include <cmath>

#include "solver/Vec3.h"

namespace df {

inline constexpr float kLargestCoordinate = 1.0e9f;

// False for NaN and the infinities too.
inline bool IsUsableCoordinate(float x) {
    return std::fabs(x) <= kLargestCoordinate;
}

inline bool IsUsablePosition(const Vec3& p) {
    return IsUsableCoordinate(p.x) && IsUsableCoordinate(p.y) && IsUsableCoordinate(p.z);
}

}  // namespace df
