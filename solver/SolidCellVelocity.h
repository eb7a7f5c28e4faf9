#pragma once

// How fast the CPU's solid cells move. A cell a collider triangle reaches
// moves with the nearest triangle that reaches it (the lowest in the list
// among equally near ones), as the device's collider velocity does; a wall
// that no collider reaches stands still. The grid keeps one triangle per
// cell and the triangles' velocities, not a velocity per cell: a third of
// the memory, and none at all without colliders.

#include <cstdint>

#include "solver/Vec3.h"

namespace df {

// A cell no collider triangle reaches.
inline constexpr uint32_t kNoSolidTriangle = 0xFFFFFFFFu;

struct SolidCellVelocities {
    // Per cell, its triangle: kNoSolidTriangle, or an index below
    // `triangleCount`. Null when the grid has no colliders.
    const uint32_t* triangle = nullptr;
    uint64_t cellCount = 0;
    const Vec3* velocity = nullptr;
    uint32_t triangleCount = 0;

    Vec3 Of(int64_t cell) const {
        if (triangle == nullptr) {
            return Vec3();
        }
        const uint32_t t = triangle[cell];
        return t < triangleCount ? velocity[t] : Vec3();
    }

    // The velocity's component along `axis` (0 x, 1 y, 2 z).
    float Along(int64_t cell, int32_t axis) const { return AxisComponent(Of(cell), axis); }
};

}  // namespace df
