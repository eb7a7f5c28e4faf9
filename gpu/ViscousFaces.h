#pragma once

// The faces of the implicit viscosity: which of one component's faces a
// closed wall, a pin or a solid cell fixes, and at what velocity. The
// viscosity sweeps classify both the face they solve and its neighbours
// with it.

#include <cstdint>

#include "gpu/GridThreads.h"
#include "solver/CellTypes.h"
#include "solver/HostDevice.h"
#include "solver/Vec3.h"

namespace df {

// How the implicit viscosity treats one face of a component: free, fixed by
// a closed wall (0), by a pin or by a solid cell (their velocity).
enum class FaceKind { kFree, kWall, kPinned, kSolid };

struct FaceRole {
    FaceKind kind = FaceKind::kFree;
    float value = 0.0f;
};

struct ViscousGrid {
    int32_t component;
    int32_t nx, ny, nz;
    bool closedX, closedY, closedBottom, closedTop;
    const unsigned char* flags;
    const Vec3* colliderVelocity;
    const unsigned char* pinFlags;
    const Vec3* pinVelocity;
};

DF_HOST_DEVICE inline float ComponentOf(const Vec3& v, int32_t component) {
    return component == 0 ? v.x : (component == 1 ? v.y : v.z);
}

// Face (i, j, k) of the component lies between cell A (one below along the
// component's axis) and cell B (its own index).
DF_HOST_DEVICE inline FaceRole RoleOfFace(const ViscousGrid& g, int32_t i, int32_t j, int32_t k) {
    const int32_t ai = i - (g.component == 0), aj = j - (g.component == 1),
                  ak = k - (g.component == 2);
    const bool aInside = InsideCells(ai, aj, ak, g.nx, g.ny, g.nz);
    const bool bInside = InsideCells(i, j, k, g.nx, g.ny, g.nz);
    FaceRole role;
    if (!aInside || !bInside) {
        const bool closed = g.component == 0   ? g.closedX
                            : g.component == 1 ? g.closedY
                                               : (k < 1 ? g.closedBottom : g.closedTop);
        role.kind = closed ? FaceKind::kWall : FaceKind::kFree;
        return role;
    }
    const int64_t a = CellAt(ai, aj, ak, g.nx, g.ny);
    const int64_t b = CellAt(i, j, k, g.nx, g.ny);
    if (g.pinFlags != nullptr && g.pinVelocity != nullptr && (g.pinFlags[a] || g.pinFlags[b])) {
        role.kind = FaceKind::kPinned;
        role.value = ComponentOf(g.pinVelocity[g.pinFlags[a] ? a : b], g.component);
        return role;
    }
    const bool aSolid = g.flags[a] == kSolidCell;
    if (aSolid || g.flags[b] == kSolidCell) {
        role.kind = FaceKind::kSolid;
        role.value = g.colliderVelocity != nullptr
                         ? ComponentOf(g.colliderVelocity[aSolid ? a : b], g.component)
                         : 0.0f;
    }
    return role;
}

}  // namespace df
