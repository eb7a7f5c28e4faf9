#pragma once

// The substep's grid transfer on the device: clearing the grid, counting
// particles per cell, splatting particle velocities onto the faces,
// normalising them (with the FLIP base copy), adding gravity, and the
// FLIP/PIC transfer back with its droplet, wall-stick, settling and sleep
// rules. Every launcher queues its kernels on the backend's stream and
// answers whether they were accepted; results are read after a sync.

#include <cstdint>

#include "gpu/Advection.h"
#include "gpu/GpuBackend.h"

namespace df {

// Per-substep constants of the grid-to-particle transfer.
struct GridToParticleParams {
    float dt = 0.0f;
    float gravity = 9.81f;  // magnitude
    Vec3 gravityDirection{0.0f, 0.0f, -1.0f};
    float flipRatio = 0.95f;
    float settle = 0.0f;
    float restDamping = 0.0f;  // per substep
    int32_t sleepLimit = 0;
    float dropletAdhesion = 0.0f;
    bool highViscosity = false;
    float viscosity = 0.0f;
    float wallStick = 0.0f;
    // What holds slow liquid up from below beyond the grid.
    ClosedSides sides{true, true, true, false};
};

// Zeroes the faces, weights and cell counts and resets the cell flags to the
// collider-only flags, then splats the backend's particles (counting them
// per cell while splatting) and normalises the faces into u, v, w and the
// FLIP base copies. `colliderDistance` (may be null) turns on the droplet
// exclusion: lone droplets on a collider then neither count nor splat.
bool GpuParticlesToGrid(GpuBackend& backend, const float* colliderDistance);

// Counts the alive particles per cell (clamped into the grid) into cellOcc,
// which the caller has zeroed.
bool GpuCountCellOccupancy(GpuBackend& backend);

// Adds direction x gravity x dt to every face that received a splat weight.
bool GpuAddGravity(GpuBackend& backend, Vec3 increment);

// The implicit viscosity of one substep: copies u, v, w into viscU0, viscV0,
// viscW0 (allocated at first use) as the right-hand sides, then `iterations`
// red-black sweeps of every component. Faces on closed walls hold 0, faces
// at pins their pin velocity (with `usePins`), faces at solids the collider
// velocity, blended toward the solved value by a wall stick below 1; a wall
// stick above 1 strengthens the coupling near colliders.
struct ViscousSweeps {
    ClosedSides sides;
    float alpha = 0.0f;
    int32_t iterations = 0;
    float wallStick = 0.0f;
    bool usePins = false;
};
bool GpuViscousSweeps(GpuBackend& backend, const ViscousSweeps& sweeps);

// The FLIP/PIC transfer back to the particles. Collider arrays of the
// backend are used when it has colliders.
bool GpuGridToParticles(GpuBackend& backend, const GridToParticleParams& params);

}  // namespace df
