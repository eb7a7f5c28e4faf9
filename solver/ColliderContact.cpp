/*
 * Moves one point out of the triangles listed for its grid cell, read from the offsets and indices
 * of a per-cell list. Each triangle in the run sees the point as the ones before it left it. When
 * sweeping, a crossing of the path from the previous position is tried first; otherwise, or when
 * the path misses the triangle, closeness to the point decides. Both outcomes leave the point at
 * the radius and go through the same velocity clipping.
 */
#include "solver/ColliderContact.h"

#include <algorithm>
#include <cmath>

#include "solver/ClosestPoint.h"

namespace df {
namespace {

struct Box {
    Vec3 lo, hi;

    bool Overlaps(const Box& o) const {
        return lo.x <= o.hi.x && hi.x >= o.lo.x && lo.y <= o.hi.y && hi.y >= o.lo.y &&
               lo.z <= o.hi.z && hi.z >= o.lo.z;
    }
};

Box BoxOf(const Vec3& a, const Vec3& b, const Vec3& c) {
    return {{std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y}), std::min({a.z, b.z, c.z})},
            {std::max({a.x, b.x, c.x}), std::max({a.y, b.y, c.y}), std::max({a.z, b.z, c.z})}};
}

// Removes the part of the velocity that points against the direction.
void StopInto(Vec3* velocity, const Vec3& direction) {
    if (velocity != nullptr) {
        const float into = Dot(*velocity, direction);
        // Motion along or away from the surface is kept: velocity (1, -3, 0) against direction (0,
        // 1, 0) gives -3 and becomes (1, 0, 0).
        if (into < 0.0f) {
            *velocity -= direction * into;
        }
    }
}

}  // namespace

void ResolveColliderContact(const Vec3& previous, Vec3& point, Vec3* velocity,
                            const GridShape& grid, const std::vector<ColliderTri>& triangles,
                            const std::vector<uint32_t>& cellOffsets,
                            const std::vector<uint32_t>& cellTriangles, bool sweep, float radius) {
    if (triangles.empty() || cellOffsets.empty() || cellTriangles.empty() || !IsFinite(point)) {
        return;
    }
    // The cell by the reciprocal of dx, not GridShape's division: the two
    // can round a point on a cell face into different cells.
    const float inverseDx = 1.0f / grid.dx;
    // Looked up once, from the point as it came in; both passes use this cell's run even after a
    // push moves the point.
    const int64_t cell =
        grid.Cell(ClampedCellOnAxis((point.x - grid.origin.x) * inverseDx, grid.nx),
                  ClampedCellOnAxis((point.y - grid.origin.y) * inverseDx, grid.ny),
                  ClampedCellOnAxis((point.z - grid.origin.z) * inverseDx, grid.nz));
    if (size_t(cell) + 1 >= cellOffsets.size()) {
        return;
    }
    const uint32_t runBegin = cellOffsets[size_t(cell)];
    const uint32_t runEnd =
        std::min<uint32_t>(cellOffsets[size_t(cell) + 1], uint32_t(cellTriangles.size()));
    if (runBegin >= runEnd) {
        return;
    }
    const float onTriangle = 0.05f * grid.dx;
    // A push out of one triangle can bring the point too near one already handled, hence the
    // second pass.
    for (int pass = 0; pass < 2; ++pass) {
        Box query{point, point};
        if (sweep) {
            query = {{std::min(previous.x, point.x), std::min(previous.y, point.y),
                      std::min(previous.z, point.z)},
                     {std::max(previous.x, point.x), std::max(previous.y, point.y),
                      std::max(previous.z, point.z)}};
        }
        query.lo -= Vec3(radius, radius, radius);
        query.hi += Vec3(radius, radius, radius);
        bool changed = false;
        for (uint32_t r = runBegin; r < runEnd; ++r) {
            const uint32_t index = cellTriangles[r];
            if (index >= triangles.size()) {
                continue;
            }
            const ColliderTri& tri = triangles[index];
            if (!BoxOf(tri.a, tri.b, tri.c).Overlaps(query)) {
                continue;
            }
            Vec3 normal = Cross(tri.b - tri.a, tri.c - tri.a);
            const float area = Length(normal);
            // The length is twice the triangle's area; the negated test also drops NaN.
            if (!(area > 1e-6f)) {
                continue;
            }
            normal = normal / area;
            const float s0 = Dot(previous - tri.a, normal);
            if (sweep) {
                const float s1 = Dot(point - tri.a, normal);
                if ((s0 >= 0.0f && s1 < 0.0f) || (s0 <= 0.0f && s1 > 0.0f)) {
                    const float span = std::fabs(s1) + std::fabs(s0);
                    // With s0 = 0.3 and s1 = -0.1 the path meets the plane at t = 0.75. The
                    // tiny-span case avoids 0/0.
                    const float t = span <= 1e-8f ? 0.5f : std::fabs(s0) / span;
                    const Vec3 crossing = previous + (point - previous) * t;
                    const Vec3 off =
                        ClosestPointOnTriangle(crossing, tri.a, tri.b, tri.c) - crossing;
                    // The plane is endless, so the crossing must also lie within the tolerance of
                    // the triangle itself.
                    if (Dot(off, off) <= onTriangle * onTriangle) {
                        const Vec3 side = s0 >= 0.0f ? normal : -normal;
                        // Shifts along the normal only, keeping the sideways travel: radius 0.05
                        // and a point 0.1 behind give a shift of 0.15.
                        point += side * (radius - Dot(point - tri.a, side));
                        StopInto(velocity, side);
                        changed = true;
                        continue;
                    }
                }
            }
            const Vec3 closest = ClosestPointOnTriangle(point, tri.a, tri.b, tri.c);
            const Vec3 away = point - closest;
            const float distanceSquared = Dot(away, away);
            if (distanceSquared < radius * radius) {
                Vec3 direction;
                if (distanceSquared > 1e-10f) {
                    direction = away / std::sqrt(distanceSquared);
                } else {
                    // Too close to the surface for a usable direction, so the side of the previous
                    // position decides, the front when it lay almost on the plane.
                    direction = (std::fabs(s0) <= 1e-6f || s0 >= 0.0f) ? normal : -normal;
                }
                point = closest + direction * radius;
                StopInto(velocity, direction);
                changed = true;
            }
        }
        if (!changed) {
            break;
        }
    }
}

}  // namespace df
