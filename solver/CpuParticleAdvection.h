#pragma once

// One liquid particle's move through a CPU substep: carried along the grid
// velocity at its midpoint in up to eight sub-steps, stopped at the closed
// walls, sliding along solid cells, rescued from a solid cell it ends in,
// killed when it leaves through an open side. It returns the cell the
// particle ends in, so the stages after it need not divide its position
// again.
//
// Every test of a point reads the point's grid coordinates, (p - origin) /
// dx per axis, or its floor cell. Each point's coordinates and cell are
// found once and handed to its tests; a slide keeps one axis of the tried
// point and the others of the current one, and so keeps their coordinates
// and cell indices too, and a point a sub-step found free is not tested
// again. The divisions are the ones the tests would make, so the result is
// the same to the bit.

#include <cstdint>

#include "solver/AdvectionDomain.h"
#include "solver/CellTypes.h"
#include "solver/GridLookup.h"
#include "solver/ParticleCellCounts.h"
#include "solver/SolverRecords.h"
#include "solver/Vec3.h"

namespace df {

// The walls and the grid arrays a substep's advection reads.
struct AdvectionGrids : AdvectionFields {
    AdvectionDomain domain;
};

namespace cpu_advection_detail {

// Solid cells (wall layers included) stop a sub-step; a closed side's wall
// layer itself does not.
inline bool Blocks(const AdvectionGrids& grids, const FloorCell& cell) {
    return BlockedFloorCell(grids.domain, grids.cellType, cell, false, true);
}

// A blocked sub-step from p to c slides along the first axis that is free,
// with friction on the others: the point keeps c's coordinate on that axis
// and its own on the others, and so do its grid coordinates and its floor
// cell. False when no axis is free.
inline bool Slide(const AdvectionGrids& grids, const Vec3& c, const Vec3& gc, const FloorCell& cc,
                  Vec3& p, Vec3& gp, FloorCell& cell, Vec3& velocity) {
    auto along = [&](const FloorCell& tried, float Vec3::*axis, float Vec3::*other,
                     float Vec3::*third) {
        if (Blocks(grids, tried)) {
            return false;
        }
        p.*axis = c.*axis;
        gp.*axis = gc.*axis;
        cell = tried;
        velocity.*other *= 0.92f;
        velocity.*third *= 0.92f;
        return true;
    };
    return along({cc.i, cell.j, cell.k}, &Vec3::x, &Vec3::y, &Vec3::z) ||
           along({cell.i, cc.j, cell.k}, &Vec3::y, &Vec3::x, &Vec3::z) ||
           along({cell.i, cell.j, cc.k}, &Vec3::z, &Vec3::x, &Vec3::y);
}

// Whether the face weights around a point hold liquid: their three samples
// sum to more than 1e-4. Every weight is a sum of products of stencil
// fractions in [0, 1], so each sample is finite and not negative, and adding
// one to a partial sum never lowers it (rounding is monotone): a partial sum
// above the bound gives the answer of the whole sum, and the other weight
// arrays need not be read.
inline bool HoldsLiquid(const AdvectionGrids& grids, const FaceStencils& stencils) {
    const float x = stencils.u.Sample(grids.uWeight);
    if (x > 1e-4f) {
        return true;
    }
    const float xy = x + stencils.v.Sample(grids.vWeight);
    if (xy > 1e-4f) {
        return true;
    }
    return xy + stencils.w.Sample(grids.wWeight) > 1e-4f;
}

// Jitter in [-0.5, 0.5] from the particle's index alone.
inline float EscapeJitter(int32_t index, int32_t factor) {
    const uint32_t product = uint32_t(index) * uint32_t(factor);
    return float(product & 0xFFu) / 255.0f - 0.5f;
}

// Moves a particle that ended in a blocked spot of floor cell `cell` to the
// centre of the first free neighbour cell, jittered by its index; returns
// false when none is free.
inline bool Escape(const AdvectionGrids& grids, int32_t index, const FloorCell& cell, Vec3& p) {
    const GridShape& grid = grids.domain.grid;
    auto clamp = [](int32_t value, int32_t n) {
        return value < 0 ? 0 : (value >= n ? n - 1 : value);
    };
    FloorCell free;
    if (!FreeRescueNeighbour(grid, grids.cellType, clamp(cell.i, grid.nx), clamp(cell.j, grid.ny),
                             clamp(cell.k, grid.nz), free)) {
        return false;
    }
    const float spread = 0.7f * grid.dx;
    Vec3 q = grid.CellCentre(free.i, free.j, free.k);
    q.x += spread * EscapeJitter(index, -79);
    q.y += spread * EscapeJitter(index, 71);
    q.z += spread * EscapeJitter(index, -21);
    p = ClampIntoClosedSides(grids.domain, q);
    return true;
}

}  // namespace cpu_advection_detail

// The velocity a particle moves with over the substep: the grid's at the
// midpoint its own velocity reaches in half the substep where the face
// weights there hold liquid, its own elsewhere.
inline Vec3 MidpointVelocity(const AdvectionGrids& grids, const Particle& particle, float dt) {
    using namespace cpu_advection_detail;
    const GridShape& grid = grids.domain.grid;
    const Vec3 mid = particle.position + particle.velocity * dt * 0.5f;
    const FaceStencils stencils =
        FaceStencils::SharingAxes(grid.nx, grid.ny, grid.nz, grid.GridCoordinates(mid));
    return HoldsLiquid(grids, stencils) ? stencils.Sample(grids.u, grids.v, grids.w)
                                        : particle.velocity;
}

// Whether a particle moves at all this substep (MidpointVelocity is then
// read); one that does not either stays asleep or dies.
inline bool MovesThisSubstep(const Particle& particle, bool asleep) {
    return !asleep && IsFinite(particle.position);
}

// Advects one particle over the substep, moving it with stepVelocity (its
// MidpointVelocity; read only when MovesThisSubstep). Returns the code of
// the cell it ends in (EncodeParticleCell), or kNoCell when it died: the
// caller then marks it dead. An asleep particle stays where it is.
inline int32_t MoveParticleOnCpu(const AdvectionGrids& grids, int32_t index, float dt, bool asleep,
                                 Vec3 stepVelocity, Particle& particle) {
    using namespace cpu_advection_detail;
    const AdvectionDomain& domain = grids.domain;
    const GridShape& grid = domain.grid;
    Vec3 p = particle.position;
    if (!IsFinite(p)) {
        return kNoCell;
    }
    Vec3 gp = grid.GridCoordinates(p);
    if (OutsideOpenSideAt(domain, gp)) {
        return kNoCell;
    }
    FloorCell cell = FloorCellAt(grid, gp);
    if (asleep) {
        return EncodeFloorCell(grid, cell.i, cell.j, cell.k);
    }
    Vec3& velocity = particle.velocity;

    const int32_t steps = AdvectionSubsteps(Length(stepVelocity) * dt, 0.45f * grid.dx, 8);
    const float h = dt / float(steps);
    // Whether p is known not to be blocked: a sub-step moved it to a free
    // spot. Where it started may be blocked.
    bool free = false;
    for (int32_t step = 0; step < steps; ++step) {
        Vec3 c = p + stepVelocity * h;
        StopAtWalls(domain, c, velocity, stepVelocity);
        if (!IsFinite(c)) {
            return kNoCell;
        }
        const Vec3 gc = grid.GridCoordinates(c);
        if (OutsideOpenSideAt(domain, gc)) {
            return kNoCell;
        }
        const FloorCell cc = FloorCellAt(grid, gc);
        if (!Blocks(grids, cc)) {
            p = c;
            gp = gc;
            cell = cc;
            free = true;
            continue;
        }
        if (!Slide(grids, c, gc, cc, p, gp, cell, velocity)) {
            velocity *= 0.7f;
            break;
        }
        free = true;
    }
    if (!free && Blocks(grids, cell) && Escape(grids, index, cell, p)) {
        velocity *= 0.25f;
        gp = grid.GridCoordinates(p);
        cell = FloorCellAt(grid, gp);
    }
    particle.position = p;
    if (OutsideOpenSideAt(domain, gp)) {
        return kNoCell;
    }
    return EncodeFloorCell(grid, cell.i, cell.j, cell.k);
}

// Advects one particle over the substep (MoveParticleOnCpu with its
// midpoint velocity).
inline int32_t AdvectParticleOnCpu(const AdvectionGrids& grids, int32_t index, float dt,
                                   bool asleep, Particle& particle) {
    const Vec3 stepVelocity =
        MovesThisSubstep(particle, asleep) ? MidpointVelocity(grids, particle, dt) : Vec3();
    return MoveParticleOnCpu(grids, index, dt, asleep, stepVelocity, particle);
}

}  // namespace df
