#pragma once

// One liquid particle's move through a device substep: carried along the
// grid velocity in up to 64 sub-steps, kept inside closed walls and out of
// collider triangles (inelastic, slightly bouncy in fast impacts), rescued
// from wall layers and solids, killed when it leaves through an open side.
// The kernel runs it per particle; it touches nothing but its own particle,
// so host tests can run it too.

#include <cstdint>

#include "gpu/ColliderPushOut.h"
#include "solver/AdvectionDomain.h"
#include "solver/GridLookup.h"
#include "solver/HostDevice.h"
#include "solver/SolverRecords.h"
#include "solver/Vec3.h"

namespace df {

// The substep's constants.
struct AdvectionStep {
    AdvectionDomain domain;
    float dt = 0.0f;
    int32_t sleepLimit = 0;
    // Colliders that moved this substep are looked at from where they were
    // lookBack seconds ago (0: none moved), within the largest distance a
    // triangle travelled.
    float lookBack = 0.0f;
    float largestColliderStep = 0.0f;
    // Viscous liquid follows the grid even when slow.
    bool advectWithGrid = false;
};

// Most sub-steps of one particle in one substep, and their spacing in cells.
inline constexpr int32_t kMostAdvectionSubsteps = 64;
inline constexpr float kAdvectionSubstepCells = 0.35f;

// A byte from the particle's index as an offset in [-0.5, 0.5].
DF_HOST_DEVICE inline float IndexJitter(uint32_t index, uint32_t multiplier, int32_t byte) {
    const uint32_t bits = (index * multiplier) >> (8 * byte);
    return float(bits & 0xFFu) / 255.0f - 0.5f;
}

namespace advect_detail {

// Kept out of wall layers always, out of solid cells only where no
// triangles decide what is solid.
DF_HOST_DEVICE inline bool Blocked(const AdvectionDomain& d, const uint8_t* cellType,
                                   const ColliderSet& set, const Vec3& q) {
    return BlockedPoint(d, cellType, q, true, set.triangleCount == 0);
}

DF_HOST_DEVICE inline float Clamp01(float value) {
    return value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
}

// Removes an approaching normal speed, with a bounce of up to 32 % in fast
// impacts (from 15 to 45 cells per second).
DF_HOST_DEVICE inline void Bounce(Vec3& velocity, const Vec3& normal, float dx) {
    const float approach = Dot(velocity, normal);
    if (approach < 0.0f) {
        const float k = 1.0f + 0.32f * Clamp01((-approach - 15.0f * dx) / (30.0f * dx));
        velocity -= normal * (approach * k);
    }
}

}  // namespace advect_detail

// Advects one alive particle; false when it died (the caller marks it
// dead). `index` seeds the rescue jitter.
DF_HOST_DEVICE inline bool AdvectParticleOnDevice(const AdvectionStep& step,
                                                  const AdvectionFields& fields,
                                                  const ColliderSet& set, uint8_t sleepCounter,
                                                  uint32_t index, Particle& particle) {
    using namespace advect_detail;
    const AdvectionDomain& d = step.domain;
    const GridShape& grid = d.grid;
    const float dx = grid.dx;
    const float dt = step.dt;
    Vec3 p = particle.position;
    Vec3 v = particle.velocity;

    // A collider that moved into the particle pushes it ahead of itself.
    if (set.HasLists() && step.lookBack > 0.0f) {
        Vec3 e = p;
        PushOutQuery query;
        query.margin = 0.45f * dx + step.largestColliderStep;
        query.lookBack = step.lookBack;
        PushOutOfColliders(set, grid, p, e, query, [&](const Vec3& n, const ColliderTri& t) {
            const float r = Dot(v - t.velocity, n);
            if (r < 0.0f) {
                v -= n * r;
            }
        });
        if (!(e == p)) {
            p = e;
            particle.position = p;
            particle.velocity = v;
        }
    }
    if (OutsideOpenSide(d, p)) {
        return false;
    }
    if (step.sleepLimit >= 1 && sleepCounter >= step.sleepLimit) {
        return true;
    }
    const float speed = Length(v);
    if (speed < 0.0001f * dx) {
        return true;
    }

    // The grid velocity at the midpoint (at p when that is more than a cell
    // away), where the grid has liquid; slow particles keep their own.
    const Vec3 at = speed * dt <= dx ? p + v * (0.5f * dt) : p;
    const FaceStencils stencils(grid.nx, grid.ny, grid.nz, grid.GridCoordinates(at));
    const Vec3 weights = stencils.Sample(fields.uWeight, fields.vWeight, fields.wWeight);
    Vec3 stepVelocity = weights.x + weights.y + weights.z > 0.0001f
                            ? stencils.Sample(fields.u, fields.v, fields.w)
                            : v;
    if (!step.advectWithGrid) {
        const float b = Clamp01(speed / (8.0f * dx));
        stepVelocity = b * stepVelocity + (1.0f - b) * v;
    }

    if (Length(stepVelocity) * dt < 0.0001f * dx) {
        if (set.triangleCount == 0) {
            return true;
        }
        if (set.HasLists()) {
            PushOutQuery query;
            query.margin = 0.45f * dx;
            query.crossings = false;
            const Vec3 from = p;
            PushOutOfColliders(set, grid, from, p, query, [](const Vec3&, const ColliderTri&) {});
        }
        particle.position = ClampIntoWallLimits(d, p);
        particle.velocity = v;
        return true;
    }

    const int32_t substeps = AdvectionSubsteps(Length(stepVelocity) * dt,
                                               kAdvectionSubstepCells * dx, kMostAdvectionSubsteps);
    const float h = dt / float(substeps);
    for (int32_t s = 0; s < substeps; ++s) {
        Vec3 e = p + h * stepVelocity;
        const bool clamped = StopAtWalls(d, e, v, stepVelocity);
        if (OutsideOpenSide(d, e)) {
            return false;
        }
        if (clamped && Length(v) < 6.0f * dx) {
            v *= 0.9f;
            stepVelocity *= 0.9f;
        }
        bool stuck = false;
        if (Blocked(d, fields.cellType, set, e)) {
            // Revert the fewest coordinates that free it; friction on those.
            const bool keeps[6][3] = {{true, true, false},  {true, false, true},
                                      {false, true, true},  {true, false, false},
                                      {false, true, false}, {false, false, true}};
            bool freed = false;
            for (const auto& keep : keeps) {
                const Vec3 q(keep[0] ? e.x : p.x, keep[1] ? e.y : p.y, keep[2] ? e.z : p.z);
                if (Blocked(d, fields.cellType, set, q)) {
                    continue;
                }
                v.x *= keep[0] ? 1.0f : 0.92f;
                v.y *= keep[1] ? 1.0f : 0.92f;
                v.z *= keep[2] ? 1.0f : 0.92f;
                e = q;
                freed = true;
                break;
            }
            if (!freed) {
                e = p;
                v *= 0.7f;
                stuck = true;
            }
        }
        if (set.triangleCount >= 1) {
            if (set.HasLists()) {
                PushOutQuery query;
                query.margin = 0.45f * dx;
                PushOutOfColliders(set, grid, p, e, query, [&](const Vec3& n, const ColliderTri&) {
                    Bounce(v, n, dx);
                    Bounce(stepVelocity, n, dx);
                });
            }
            e = ClampIntoClosedSides(d, e);
            if (OutsideOpenSide(d, e)) {
                return false;
            }
        }
        p = e;
        if (stuck) {
            break;
        }
    }

    // Rescue from a wall layer or a solid cell into a free neighbour.
    const FloorCell end = FloorCellOf(grid, p);
    const bool inside = InsideGrid(grid, end.i, end.j, end.k);
    const bool stuckCell =
        BeyondClosedSide(d, end) ||
        (inside && (InClosedWallLayer(d, end) ||
                    (set.triangleCount == 0 &&
                     fields.cellType[grid.Cell(end.i, end.j, end.k)] == kSolidCell)));
    if (stuckCell) {
        int32_t i, j, k;
        ClampedCell(grid, p, i, j, k);
        FloorCell free;
        if (FreeRescueNeighbour(grid, fields.cellType, i, j, k, free)) {
            const float spread = 0.7f * dx;
            Vec3 q = grid.CellCentre(free.i, free.j, free.k);
            q.x += spread * IndexJitter(index, 0x9E3779B1u, 0);
            q.y += spread * IndexJitter(index, 0xFC4A3B47u, 0);
            q.z += spread * IndexJitter(index, 0x975861EBu, 0);
            p = ClampIntoClosedSides(d, q);
            const Vec3 carrier =
                fields.colliderVelocity ? fields.colliderVelocity[grid.Cell(i, j, k)] : Vec3();
            v = 0.25f * v + 1.5f * carrier;
        }
    }
    if (OutsideOpenSide(d, p)) {
        return false;
    }
    particle.position = ClampIntoClosedSides(d, p);
    particle.velocity = v;
    return true;
}

}  // namespace df
