#pragma once

// Keeps a moving point out of the collider triangles listed for its cell:
// a segment from S to E that crosses a triangle ends a gap (0.3 dx unless
// the query says otherwise) on the start side of its plane, and an end point
// closer than the gap to a triangle is moved out to the gap. The advection,
// the over-packing relaxation and the whitewater of the device share it, and
// a host test can run it as it is.

#include <cstdint>

#include "solver/ClosestPoint.h"
#include "solver/GridLookup.h"
#include "solver/HostDevice.h"
#include "solver/SolverRecords.h"
#include "solver/Vec3.h"

namespace df {

// The frame's collider triangles and the cell-to-triangle lists: the list of
// cell c is entries [listStart[c], listStart[c + 1]) of listEntries.
struct ColliderSet {
    int32_t triangleCount = 0;
    const ColliderTri* triangles = nullptr;
    const unsigned int* listStart = nullptr;
    const int* listEntries = nullptr;

    DF_HOST_DEVICE bool HasLists() const {
        return triangleCount >= 1 && triangles != nullptr && listStart != nullptr &&
               listEntries != nullptr;
    }
};

// How one push-out looks at the triangles.
struct PushOutQuery {
    float margin = 0.0f;    // around S and E for the triangles' boxes
    bool crossings = true;  // false: only the closest-point test
    // The crossing test starts from S + (triangle velocity) x lookBack: the
    // point as the triangle saw it at its earlier place. 0 for none.
    float lookBack = 0.0f;
    // How far (in cells) a pushed point ends from the triangle.
    float gapCells = 0.3f;
};

namespace push_out_detail {

DF_HOST_DEVICE inline float Min3(float a, float b, float c) {
    const float ab = a < b ? a : b;
    return ab < c ? ab : c;
}

DF_HOST_DEVICE inline float Max3(float a, float b, float c) {
    const float ab = a > b ? a : b;
    return ab > c ? ab : c;
}

DF_HOST_DEVICE inline Vec3 MinOf(const Vec3& a, const Vec3& b) {
    return {a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y, a.z < b.z ? a.z : b.z};
}

DF_HOST_DEVICE inline Vec3 MaxOf(const Vec3& a, const Vec3& b) {
    return {a.x > b.x ? a.x : b.x, a.y > b.y ? a.y : b.y, a.z > b.z ? a.z : b.z};
}

DF_HOST_DEVICE inline bool BoxMisses(const ColliderTri& t, const Vec3& lo, const Vec3& hi) {
    return Max3(t.a.x, t.b.x, t.c.x) < lo.x || Min3(t.a.x, t.b.x, t.c.x) > hi.x ||
           Max3(t.a.y, t.b.y, t.c.y) < lo.y || Min3(t.a.y, t.b.y, t.c.y) > hi.y ||
           Max3(t.a.z, t.b.z, t.c.z) < lo.z || Min3(t.a.z, t.b.z, t.c.z) > hi.z;
}

DF_HOST_DEVICE inline float Abs(float value) {
    return value < 0.0f ? -value : value;
}

}  // namespace push_out_detail

// Pushes `end` out of the triangles listed for its cell, in up to three
// passes (a further pass only when the previous one moved it). `respond`
// (normal, triangle) is called with the direction the point was pushed
// along each time it moves, so the caller can change velocities. True when
// `end` moved.
template <class Respond>
DF_HOST_DEVICE inline bool PushOutOfColliders(const ColliderSet& set, const GridShape& grid,
                                              const Vec3& start, Vec3& end,
                                              const PushOutQuery& query, Respond&& respond) {
    using namespace push_out_detail;
    const float dx = grid.dx;
    const float gap = query.gapCells * dx;
    const float crossingReach2 = (0.12f * dx) * (0.12f * dx);
    const Vec3 margin(query.margin, query.margin, query.margin);
    bool movedAtAll = false;
    for (int32_t pass = 0; pass < 3; ++pass) {
        int32_t i, j, k;
        ClampedCell(grid, end, i, j, k);
        const int64_t cell = grid.Cell(i, j, k);
        Vec3 lo = MinOf(start, end) - margin;
        Vec3 hi = MaxOf(start, end) + margin;
        bool moved = false;
        for (unsigned int e = set.listStart[cell]; e < set.listStart[cell + 1]; ++e) {
            const int index = set.listEntries[e];
            if (index < 0 || index >= set.triangleCount) {
                continue;
            }
            const ColliderTri& t = set.triangles[index];
            if (BoxMisses(t, lo, hi)) {
                continue;
            }
            const Vec3 normalLong = Cross(t.b - t.a, t.c - t.a);
            const float area = Length(normalLong);
            if (!(area > 1e-6f)) {
                continue;
            }
            const Vec3 n = normalLong / area;
            const Vec3 from = query.lookBack > 0.0f ? start + t.velocity * query.lookBack : start;
            const float s0 = Dot(from - t.a, n);
            const float s1 = Dot(end - t.a, n);
            bool pushed = false;
            if (query.crossings && ((s0 >= 0.0f && s1 < 0.0f) || (s0 <= 0.0f && s1 > 0.0f))) {
                const float sum = Abs(s0) + Abs(s1);
                const float f = sum > 1e-8f ? Abs(s0) / sum : 0.5f;
                const Vec3 x = from + (end - from) * f;
                const Vec3 off = ClosestPointOnTriangle(x, t.a, t.b, t.c) - x;
                if (Dot(off, off) <= crossingReach2) {
                    const Vec3 side = s0 >= 0.0f ? n : -n;
                    end += side * (gap - Dot(end - t.a, side));
                    respond(side, t);
                    pushed = true;
                }
            }
            if (!pushed) {
                const Vec3 c = ClosestPointOnTriangle(end, t.a, t.b, t.c);
                const Vec3 away = end - c;
                const float d2 = Dot(away, away);
                if (d2 < gap * gap) {
                    const Vec3 direction =
                        d2 > 1e-10f ? away / sqrtf(d2) : (s0 < 0.0f && Abs(s0) > 1e-6f ? -n : n);
                    end = c + direction * gap;
                    respond(direction, t);
                    pushed = true;
                }
            }
            if (pushed) {
                lo = MinOf(lo, end - margin);
                hi = MaxOf(hi, end + margin);
                moved = true;
            }
        }
        if (!moved) {
            break;
        }
        movedAtAll = true;
    }
    return movedAtAll;
}

}  // namespace df
