#pragma once

// The particle moves of one device substep, queued on the backend's stream:
// the advection through the grid velocity with the collider response and
// the closed walls, then (after a fresh count of particles per cell) the
// relaxation of over-packed cells; and the cell marks the substep's
// projection needs (fluid cells with their leak guard, surface cells and
// the distance of air cells to the liquid). Each answers whether its device
// work was accepted; results are read after a sync.

#include <cstdint>

#include "gpu/Colliders.h"
#include "solver/AdvectionDomain.h"

namespace df {

struct GpuBackend;

// The closed sides of the domain, as every particle-moving kernel takes them
// (the same four flags the collider voxelisation takes).
using ClosedSides = ColliderWalls;

struct AdvectionParams {
    ClosedSides sides;
    float dt = 0.0f;         // substep length
    int32_t sleepLimit = 0;  // 0: nobody sleeps
    // Seconds back to where moving colliders were (the substep length when a
    // triangle moves this frame, else 0), and the largest triangle speed x dt.
    float colliderLookBack = 0.0f;
    float largestColliderStep = 0.0f;
    bool advectWithGrid = false;  // viscous liquid with the grid-advection tuning
    bool viscosityOn = false;     // relaxation strength from the viscous tuning
    bool usePinFlags = false;     // pinned cells keep the full relaxation
};

// The wall limits of the backend's grid: 1.02 dx inside closed sides.
AdvectionDomain BackendAdvectionDomain(const GpuBackend& backend, const ClosedSides& sides);

// Moves every particle (kAdvectParticles). Killed particles count in the
// backend's deadCounter when it exists.
bool GpuAdvectParticles(GpuBackend& backend, const AdvectionParams& params);

// Recounts the particles per cell and relaxes over-packed cells
// (kRelaxOverpacked); cellOcc then holds the counts after the moves.
bool GpuRelaxOverpacked(GpuBackend& backend, const AdvectionParams& params);

// Marks the cells of particles fluid (kMarkFluidCells) on top of the flags
// the grid clear left. `colliderAware` turns on the droplet exclusion, which
// reads this substep's cellOcc; with colliders the leak guard marks
// solidBacking, which the caller has zeroed.
bool GpuMarkFluidCells(GpuBackend& backend, const ClosedSides& sides, bool colliderAware);

// Surface flags and air distances of the current cell flags.
bool GpuMarkSurfaceAndAirDistance(GpuBackend& backend);

}  // namespace df
