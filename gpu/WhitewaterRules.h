#pragma once

// The rules of one whitewater record on the device, written over plain data
// so the advection and emission kernels read top to bottom: the space it
// lives in (grid, closed sides and the whitewater box), its random draws, and
// the speeds its thresholds are written in.

#include <cstdint>

#include "gpu/ColliderPushOut.h"
#include "platform/cuda/CudaCompat.h"
#include "solver/AdvectionDomain.h"
#include "solver/CellTypes.h"
#include "solver/GridLookup.h"
#include "solver/HostDevice.h"
#include "solver/SolverRecords.h"

namespace df {

namespace whitewater {

// The grid, its closed sides and the whitewater box, with the cell types and
// face velocities of the substep.
struct Space {
    AdvectionDomain domain;  // lo and hi hold the whitewater box
    float inverseDx = 1.0f;
    const uint8_t* cellType = nullptr;
    const float* u = nullptr;
    const float* v = nullptr;
    const float* w = nullptr;

    DF_HOST_DEVICE const GridShape& Grid() const { return domain.grid; }

    // Floor cell of a point by the reciprocal cell size the kernels receive.
    DF_HOST_DEVICE FloorCell CellOf(const Vec3& p) const {
        const GridShape& g = domain.grid;
        return {FloorCellOnAxis((p.x - g.origin.x) * inverseDx, g.nx),
                FloorCellOnAxis((p.y - g.origin.y) * inverseDx, g.ny),
                FloorCellOnAxis((p.z - g.origin.z) * inverseDx, g.nz)};
    }

    // Cell type at a point; air outside the grid (and for a point that is
    // not a number).
    DF_HOST_DEVICE uint8_t TypeAt(const Vec3& p) const {
        if (!IsFinite(p)) {
            return kAirCell;
        }
        const FloorCell c = CellOf(p);
        if (!InsideGrid(domain.grid, c.i, c.j, c.k)) {
            return kAirCell;
        }
        return cellType[domain.grid.Cell(c.i, c.j, c.k)];
    }

    DF_HOST_DEVICE bool FluidAt(const Vec3& p) const { return TypeAt(p) == kFluidCell; }

    DF_HOST_DEVICE bool SolidAt(const Vec3& p) const {
        const FloorCell c = CellOf(p);
        return InsideGrid(domain.grid, c.i, c.j, c.k) &&
               cellType[domain.grid.Cell(c.i, c.j, c.k)] == kSolidCell;
    }

    DF_HOST_DEVICE bool InWallLayer(const Vec3& p) const {
        const FloorCell c = CellOf(p);
        return InsideGrid(domain.grid, c.i, c.j, c.k) && InClosedWallLayer(domain, c);
    }

    DF_HOST_DEVICE bool Exits(const Vec3& p) const { return OutsideOpenSide(domain, p); }

    DF_HOST_DEVICE Vec3 BoxClamp(const Vec3& p) const { return ClampIntoClosedSides(domain, p); }

    DF_HOST_DEVICE Vec3 GridVelocity(const Vec3& p) const {
        const GridShape& g = domain.grid;
        return FaceStencils(g.nx, g.ny, g.nz, (p - g.origin) * inverseDx).Sample(u, v, w);
    }
};

// The emission draws: xorshift32, a draw being the low 24 bits x 2^-24.
struct Draws {
    uint32_t state = 0;

    // The first draw of particle `index`: seeded from the index and the
    // frame's seed, with `extra` mixed in between the shifts.
    DF_HOST_DEVICE Draws(uint64_t index, uint32_t multiplier, uint32_t extra, uint32_t seed) {
        uint32_t s = (uint32_t(index) * multiplier) ^ seed;
        s ^= s << 13;
        s ^= extra;
        s ^= s >> 17;
        s ^= s << 5;
        state = s;
    }

    DF_HOST_DEVICE float Current() const { return float(state & 0xFFFFFFu) * (1.0f / 16777216.0f); }

    DF_HOST_DEVICE float Next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return Current();
    }
};

// Seeds of ordinary and viscous emission.
inline constexpr uint32_t kOrdinaryMultiplier = 0x85EBCA6Bu;
inline constexpr uint32_t kOrdinaryExtra = 0xBAB14B2Du;
inline constexpr uint32_t kViscousMultiplier = 0x9E3779B1u;
inline constexpr uint32_t kViscousExtra = 0x66E34995u;

// A per-record angle that never changes: the low 16 bits of the life value's
// bit pattern x 2 pi / 65535 (the float with bits 0x38C910A4).
__device__ inline float WobblePhase(float life) {
    return float(__float_as_uint(life) & 0xFFFFu) * __uint_as_float(0x38C910A4u);
}

DF_HOST_DEVICE inline float Clamp(float value, float low, float high) {
    return value < low ? low : (high < value ? high : value);
}

// Sub-steps of a move of `distance`, each at most `longest`, from 1 to `most`.
DF_HOST_DEVICE inline int32_t StepsFor(float distance, float longest, int32_t most) {
    const float steps = ceilf(distance / longest);
    if (!(steps >= 1.0f)) {
        return 1;
    }
    return steps >= float(most) ? most : int32_t(steps);
}

// Pushes `q` out of the colliders listed near it, 0.16 dx from their
// surfaces; `velocity` loses its component into a pushing triangle,
// measured against that triangle's own velocity when `lookBack` is set.
DF_HOST_DEVICE inline void ResolveColliders(const ColliderSet& set, const GridShape& grid,
                                            const Vec3& start, Vec3& q, float margin,
                                            float lookBack, Vec3& velocity) {
    PushOutQuery query;
    query.margin = margin;
    query.lookBack = lookBack;
    query.gapCells = 0.16f;
    PushOutOfColliders(set, grid, start, q, query, [&](const Vec3& n, const ColliderTri& t) {
        const Vec3 carrier = lookBack > 0.0f ? t.velocity : Vec3();
        const float into = Dot(velocity - carrier, n);
        if (into < 0.0f) {
            velocity -= n * into;
        }
    });
}

}  // namespace whitewater

}  // namespace df
