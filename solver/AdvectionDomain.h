#pragma once

// Where advected particles may go, as the CPU advection and the device
// kernels both see it: wall planes 1.02 dx inside the closed sides and the
// grid faces on open ones, the open sides through which particles leave
// (and die), the cells a sub-step may not enter, and the neighbour searches
// that rescue a stuck particle or spread a crowded cell. One definition for
// both paths.

#include <cstdint>

#include "solver/CellTypes.h"
#include "solver/GridLookup.h"
#include "solver/HostDevice.h"
#include "solver/Vec3.h"

namespace df {

struct AdvectionDomain {
    GridShape grid;
    bool closedX = false;
    bool closedY = false;
    bool closedBottom = false;
    bool closedTop = false;
    Vec3 lo;  // wall limits
    Vec3 hi;
};

DF_HOST_DEVICE inline AdvectionDomain MakeAdvectionDomain(const GridShape& grid, bool closedX,
                                                          bool closedY, bool closedBottom,
                                                          bool closedTop) {
    AdvectionDomain domain;
    domain.grid = grid;
    domain.closedX = closedX;
    domain.closedY = closedY;
    domain.closedBottom = closedBottom;
    domain.closedTop = closedTop;
    const float e = 1.02f * grid.dx;
    const Vec3 o = grid.origin;
    const Vec3 top{o.x + float(grid.nx) * grid.dx, o.y + float(grid.ny) * grid.dx,
                   o.z + float(grid.nz) * grid.dx};
    domain.lo = {closedX ? o.x + e : o.x, closedY ? o.y + e : o.y, closedBottom ? o.z + e : o.z};
    domain.hi = {closedX ? top.x - e : top.x, closedY ? top.y - e : top.y,
                 closedTop ? top.z - e : top.z};
    return domain;
}

// Beyond an open side, for a finite point with grid coordinates g.
DF_HOST_DEVICE inline bool OutsideOpenSideAt(const AdvectionDomain& d, const Vec3& g) {
    if (!d.closedX && (g.x < 0.0f || g.x >= float(d.grid.nx))) {
        return true;
    }
    if (!d.closedY && (g.y < 0.0f || g.y >= float(d.grid.ny))) {
        return true;
    }
    if (!d.closedBottom && g.z < 0.0f) {
        return true;
    }
    return !d.closedTop && g.z >= float(d.grid.nz);
}

// The grid arrays the advection reads, on the CPU and on the device.
struct AdvectionFields {
    const float* u = nullptr;
    const float* v = nullptr;
    const float* w = nullptr;
    const float* uWeight = nullptr;
    const float* vWeight = nullptr;
    const float* wWeight = nullptr;
    const uint8_t* cellType = nullptr;
    // Per cell; may be null. The CPU's colliders act through solid cells.
    const Vec3* colliderVelocity = nullptr;
};

// Beyond an open side, or not a finite point at all: such a particle dies.
DF_HOST_DEVICE inline bool OutsideOpenSide(const AdvectionDomain& d, const Vec3& q) {
    return !IsFinite(q) || OutsideOpenSideAt(d, d.grid.GridCoordinates(q));
}

// The floor cell of a point, each index folded to -1 or n outside the grid.
struct FloorCell {
    int32_t i, j, k;
};

// The floor cell of grid coordinates g.
DF_HOST_DEVICE inline FloorCell FloorCellAt(const GridShape& grid, const Vec3& g) {
    return {FloorCellOnAxis(g.x, grid.nx), FloorCellOnAxis(g.y, grid.ny),
            FloorCellOnAxis(g.z, grid.nz)};
}

DF_HOST_DEVICE inline FloorCell FloorCellOf(const GridShape& grid, const Vec3& q) {
    return FloorCellAt(grid, grid.GridCoordinates(q));
}

DF_HOST_DEVICE inline bool InsideGrid(const GridShape& grid, int32_t i, int32_t j, int32_t k) {
    return i >= 0 && i < grid.nx && j >= 0 && j < grid.ny && k >= 0 && k < grid.nz;
}

DF_HOST_DEVICE inline bool BeyondClosedSide(const AdvectionDomain& d, const FloorCell& c) {
    return (d.closedX && (c.i < 0 || c.i >= d.grid.nx)) ||
           (d.closedY && (c.j < 0 || c.j >= d.grid.ny)) || (d.closedBottom && c.k < 0) ||
           (d.closedTop && c.k >= d.grid.nz);
}

// A cell inside the grid in the outermost layer of a closed side.
DF_HOST_DEVICE inline bool InClosedWallLayer(const AdvectionDomain& d, const FloorCell& c) {
    return (d.closedX && (c.i == 0 || c.i == d.grid.nx - 1)) ||
           (d.closedY && (c.j == 0 || c.j == d.grid.ny - 1)) || (d.closedBottom && c.k == 0) ||
           (d.closedTop && c.k == d.grid.nz - 1);
}

// Whether a sub-step may not end in floor cell c: beyond a closed side
// always; inside the grid in a closed side's wall layer when
// `wallLayersBlock`, in a solid cell when `solidsBlock`. Beyond an open side
// a point is free (and about to die).
DF_HOST_DEVICE inline bool BlockedFloorCell(const AdvectionDomain& d, const uint8_t* cellType,
                                            const FloorCell& c, bool wallLayersBlock,
                                            bool solidsBlock) {
    if (BeyondClosedSide(d, c)) {
        return true;
    }
    if (!InsideGrid(d.grid, c.i, c.j, c.k)) {
        return false;
    }
    if (wallLayersBlock && InClosedWallLayer(d, c)) {
        return true;
    }
    return solidsBlock && cellType[d.grid.Cell(c.i, c.j, c.k)] == kSolidCell;
}

// Whether a sub-step may not end at q (see BlockedFloorCell).
DF_HOST_DEVICE inline bool BlockedPoint(const AdvectionDomain& d, const uint8_t* cellType,
                                        const Vec3& q, bool wallLayersBlock, bool solidsBlock) {
    return BlockedFloorCell(d, cellType, FloorCellOf(d.grid, q), wallLayersBlock, solidsBlock);
}

// One axis of a sub-step against its closed sides: a coordinate below lo or
// above hi is put back on the wall plane and both velocities lose their
// component into that wall. True when it clamped.
DF_HOST_DEVICE inline bool StopAtWall(float& c, float lo, float hi, bool closedLo, bool closedHi,
                                      float& particleVelocity, float& stepVelocity) {
    bool clamped = false;
    if (closedLo && c < lo) {
        c = lo;
        particleVelocity = particleVelocity < 0.0f ? 0.0f : particleVelocity;
        stepVelocity = stepVelocity < 0.0f ? 0.0f : stepVelocity;
        clamped = true;
    }
    if (closedHi && c > hi) {
        c = hi;
        particleVelocity = particleVelocity > 0.0f ? 0.0f : particleVelocity;
        stepVelocity = stepVelocity > 0.0f ? 0.0f : stepVelocity;
        clamped = true;
    }
    return clamped;
}

DF_HOST_DEVICE inline bool StopAtWalls(const AdvectionDomain& d, Vec3& c, Vec3& particleVelocity,
                                       Vec3& stepVelocity) {
    const bool x =
        StopAtWall(c.x, d.lo.x, d.hi.x, d.closedX, d.closedX, particleVelocity.x, stepVelocity.x);
    const bool y =
        StopAtWall(c.y, d.lo.y, d.hi.y, d.closedY, d.closedY, particleVelocity.y, stepVelocity.y);
    const bool z = StopAtWall(c.z, d.lo.z, d.hi.z, d.closedBottom, d.closedTop, particleVelocity.z,
                              stepVelocity.z);
    return x || y || z;
}

namespace advection_detail {

DF_HOST_DEVICE inline float Clamp(float value, float low, float high) {
    return value < low ? low : (high < value ? high : value);
}

}  // namespace advection_detail

// Each coordinate clamped into the wall limits of its closed sides only.
DF_HOST_DEVICE inline Vec3 ClampIntoClosedSides(const AdvectionDomain& d, Vec3 q) {
    if (d.closedX) {
        q.x = advection_detail::Clamp(q.x, d.lo.x, d.hi.x);
    }
    if (d.closedY) {
        q.y = advection_detail::Clamp(q.y, d.lo.y, d.hi.y);
    }
    if (d.closedBottom && q.z < d.lo.z) {
        q.z = d.lo.z;
    }
    if (d.closedTop && q.z > d.hi.z) {
        q.z = d.hi.z;
    }
    return q;
}

// Each coordinate clamped into all six wall limits.
DF_HOST_DEVICE inline Vec3 ClampIntoWallLimits(const AdvectionDomain& d, const Vec3& q) {
    return {advection_detail::Clamp(q.x, d.lo.x, d.hi.x),
            advection_detail::Clamp(q.y, d.lo.y, d.hi.y),
            advection_detail::Clamp(q.z, d.lo.z, d.hi.z)};
}

// Sub-steps for a travel of `distance` at most `spacing` apart, between 1
// and `most`; an infinite travel takes the most, not-a-number one.
DF_HOST_DEVICE inline int32_t AdvectionSubsteps(float distance, float spacing, int32_t most) {
    const float wanted = ceilf(distance / spacing);
    return wanted >= 1.0f ? (wanted <= float(most) ? int32_t(wanted) : most) : 1;
}

// The first of the neighbours above, +x, -x, +y, -y and below of cell
// (i, j, k) that lies inside the grid and is not solid; false when none is.
DF_HOST_DEVICE inline bool FreeRescueNeighbour(const GridShape& grid, const uint8_t* cellType,
                                               int32_t i, int32_t j, int32_t k, FloorCell& out) {
    const int32_t offsets[6][3] = {{0, 0, 1}, {1, 0, 0},  {-1, 0, 0},
                                   {0, 1, 0}, {0, -1, 0}, {0, 0, -1}};
    for (const auto& o : offsets) {
        const FloorCell n{i + o[0], j + o[1], k + o[2]};
        if (InsideGrid(grid, n.i, n.j, n.k) && cellType[grid.Cell(n.i, n.j, n.k)] != kSolidCell) {
            out = n;
            return true;
        }
    }
    return false;
}

// Directions in which a crowded cell sheds particles: never downward.
inline constexpr int32_t kSpreadDirectionCount = 5;
DF_HOST_DEVICE inline FloorCell SpreadDirection(int32_t index) {
    const FloorCell directions[kSpreadDirectionCount] = {
        {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}};
    return directions[index];
}

// Of the spread directions from cell (i, j, k) into cells inside the grid
// that are not solid, the one whose cell holds the fewest particles, at
// least two fewer than `ownCount`; the earlier direction wins a tie. -1 when
// no neighbour qualifies. countAt(cell index) gives a cell's count.
template <class CountAt>
DF_HOST_DEVICE inline int32_t EmptierNeighbour(const GridShape& grid, CountAt&& countAt,
                                               const uint8_t* cellType, int32_t i, int32_t j,
                                               int32_t k, int64_t ownCount) {
    int64_t best = ownCount;
    int32_t chosen = -1;
    for (int32_t d = 0; d < kSpreadDirectionCount; ++d) {
        const FloorCell o = SpreadDirection(d);
        const int32_t ni = i + o.i, nj = j + o.j, nk = k + o.k;
        if (!InsideGrid(grid, ni, nj, nk)) {
            continue;
        }
        const int64_t neighbour = grid.Cell(ni, nj, nk);
        if (cellType[neighbour] == kSolidCell) {
            continue;
        }
        const int64_t count = int64_t(countAt(neighbour));
        if (count + 1 < best) {
            best = count;
            chosen = d;
        }
    }
    return chosen;
}

}  // namespace df
