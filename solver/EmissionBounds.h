#pragma once

#include <algorithm>
#include <cstdint>

#include "solver/SolverSettings.h"
#include "solver/Vec3.h"

namespace df {

// The box every candidate is clamped into: inside the domain, and 1.02 dx off
// each closed wall.
struct EmissionBounds {
    Vec3 lo;
    Vec3 hi;

    Vec3 Clamped(const Vec3& p) const {
        auto axis = [](float value, float low, float high) {
            return value < low ? low : std::min(value, high);
        };
        return {axis(p.x, lo.x, hi.x), axis(p.y, lo.y, hi.y), axis(p.z, lo.z, hi.z)};
    }
};

// The emission bounds of a grid of nx x ny x nz cells of size dx whose lower
// corner is `origin`. The emission, the container fill and the run's memory
// estimate all take their box from here, so they cannot disagree.
inline EmissionBounds EmissionBoundsOf(const SolverSettings& settings, const Vec3& origin,
                                       int32_t nx, int32_t ny, int32_t nz, float dx) {
    const float wallX = settings.closedX ? 1.02f * dx : 0.0f;
    const float wallY = settings.closedY ? 1.02f * dx : 0.0f;
    const float wallBottom = settings.closedBottom ? 1.02f * dx : 0.0f;
    const float wallTop = settings.closedTop ? 1.02f * dx : 0.0f;
    EmissionBounds bounds;
    bounds.lo = {std::max(-0.5f * settings.sizeX, origin.x + wallX),
                 std::max(-0.5f * settings.sizeY, origin.y + wallY),
                 std::max(0.0f, origin.z + wallBottom)};
    bounds.hi = {std::min(0.5f * settings.sizeX, origin.x + float(nx) * dx - wallX),
                 std::min(0.5f * settings.sizeY, origin.y + float(ny) * dx - wallY),
                 std::min(settings.sizeZ, origin.z + float(nz) * dx - wallTop)};
    return bounds;
}

}  // namespace df
