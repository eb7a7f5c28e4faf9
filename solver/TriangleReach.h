#pragma once

// The cells a collider triangle reaches: the cells of its bounding box grown
// by the reach, clipped to the grid, whose centre lies within the reach of
// the triangle. Solid marking (0.85 dx), the collider bins and the collider
// marks (1.25 dx) all visit cells this way.

#include <climits>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "solver/ClosestPoint.h"
#include "solver/GridLookup.h"
#include "solver/SolverRecords.h"

namespace df {

// Cell range [lo, hi] of one axis of the grown box; empty when hi < lo. A
// corner that is not finite reaches no cell.
struct ReachRange {
    int32_t lo = 0;
    int32_t hi = -1;
};

inline ReachRange ReachRangeOnAxis(float smallest, float largest, float reach, float origin,
                                   float dx, int32_t n) {
    const float lo = std::floor((smallest - reach - origin) / dx);
    const float hi = std::floor((largest + reach - origin) / dx);
    ReachRange range;
    if (!(lo <= hi)) {
        return range;
    }
    const float clampedLo = lo > 0.0f ? lo : 0.0f;
    const float clampedHi = hi < float(n - 1) ? hi : float(n - 1);
    if (clampedHi < clampedLo) {
        return range;
    }
    range.lo = int32_t(clampedLo);
    range.hi = int32_t(clampedHi);
    return range;
}

// Calls visit(cell index) for every cell within reach of the triangle,
// z outermost, then y, then x; a cell at exactly the reach counts. Only the
// layers [layerBegin, layerEnd) are visited, so that threads may each take
// their own layers. A visit that takes them also gets the distance from the
// cell's centre to the triangle and the centre.
template <class Visit>
void ForEachCellWithinReach(const GridShape& grid, const ColliderTri& tri, float reach,
                            Visit&& visit, int32_t layerBegin = 0, int32_t layerEnd = INT32_MAX) {
    if (!IsFinite(tri.a) || !IsFinite(tri.b) || !IsFinite(tri.c)) {
        return;
    }
    auto range = [&](float a, float b, float c, float origin, int32_t n) {
        const float smallest = std::fmin(a, std::fmin(b, c));
        const float largest = std::fmax(a, std::fmax(b, c));
        return ReachRangeOnAxis(smallest, largest, reach, origin, grid.dx, n);
    };
    const ReachRange rx = range(tri.a.x, tri.b.x, tri.c.x, grid.origin.x, grid.nx);
    const ReachRange ry = range(tri.a.y, tri.b.y, tri.c.y, grid.origin.y, grid.ny);
    const ReachRange rz = range(tri.a.z, tri.b.z, tri.c.z, grid.origin.z, grid.nz);
    if (rx.hi < rx.lo || ry.hi < ry.lo || rz.hi < rz.lo) {
        return;
    }
    const float reachSquared = reach * reach;
    const int32_t kEnd = rz.hi < layerEnd - 1 ? rz.hi + 1 : layerEnd;
    for (int32_t k = rz.lo > layerBegin ? rz.lo : layerBegin; k < kEnd; ++k) {
        for (int32_t j = ry.lo; j <= ry.hi; ++j) {
            for (int32_t i = rx.lo; i <= rx.hi; ++i) {
                const Vec3 centre = grid.CellCentre(i, j, k);
                const Vec3 offset = ClosestPointOnTriangle(centre, tri.a, tri.b, tri.c) - centre;
                const float distanceSquared = Dot(offset, offset);
                if (distanceSquared <= reachSquared) {
                    if constexpr (std::is_invocable_v<Visit, int64_t, float, const Vec3&>) {
                        visit(grid.Cell(i, j, k), std::sqrt(distanceSquared), centre);
                    } else {
                        visit(grid.Cell(i, j, k));
                    }
                }
            }
        }
    }
}

}  // namespace df
