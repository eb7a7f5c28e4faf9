#pragma once

// The ocean coupling on the device: a domain that follows an ocean scrolls
// its grid, particles and whitewater by whole cells and fills the exposed
// cells with liquid under the surface; every substep the deep cells count as
// liquid without particles, take the ocean's velocity, the open sides are
// driven by the ocean's flow and particles near them are pulled toward it.
// The mesher joins the liquid surface to the ocean at the sides. Each
// launcher queues one kernel on the given stream and answers whether the
// launch was accepted.

#include <cstdint>

#include "gpu/OceanSample.h"
#include "platform/cuda/CudaCompat.h"
#include "solver/OceanCoupling.h"
#include "solver/SolverRecords.h"

namespace df {

struct GpuBackend;

// Where the ocean is sampled and how deep the coupled band reaches.
struct OceanPlacement {
    OceanGPUView view;
    float originX = 0.0f;  // world x, y of the domain origin
    float originY = 0.0f;
    float level = 0.0f;  // still-water level, domain z
    int32_t depthCells = 6;
    int32_t bandCells = 8;
};

inline OceanPlacement OceanPlacementOf(const OceanCoupling& coupling) {
    return OceanPlacement{coupling.view,  coupling.originX,    coupling.originY,
                          coupling.level, coupling.depthCells, coupling.bandCells};
}

// Limits a scrolled particle must stay within.
struct ScrollLimits {
    float xMin = 0.0f;
    float xMax = 0.0f;
    float yMin = 0.0f;
    float yMax = 0.0f;
};

// Moves u, v, w into uShift, vShift, wShift and pressure into divergence by
// (-sx, -sy) cells, zero where nothing moves in.
bool LaunchShiftOceanGrid(GpuBackend& backend, int32_t sx, int32_t sy);

// Moves the first n particles (whitewater records) by (-shiftX, -shiftY);
// those leaving the limits die and count in `counter` (may be null).
bool LaunchShiftOceanParticles(cudaStream_t stream, int32_t n, Particle* particles, float shiftX,
                               float shiftY, const ScrollLimits& limits, int32_t* counter);
bool LaunchShiftOceanWhitewater(cudaStream_t stream, int32_t n, WhitewaterParticle* whitewater,
                                float shiftX, float shiftY, const ScrollLimits& limits,
                                int32_t* counter);

// Where the spawn puts its particles: behind `count`, up to `capacity`.
struct OceanSpawnTarget {
    int32_t count = 0;
    int32_t capacity = 0;
    Particle* particles = nullptr;
    uint8_t* sleepCounters = nullptr;         // may be null
    int32_t* counter = nullptr;               // slots taken
    const uint32_t* cellOccupancy = nullptr;  // may be null
};

// Fills the cells exposed by a (sx, sy) scroll, 8 jittered particles per
// cell under the surface, within the limits (z from zMin up to the surface).
bool LaunchSpawnOceanSlices(GpuBackend& backend, const ScrollLimits& limits, float zMin, float zMax,
                            int32_t sx, int32_t sy, const OceanPlacement& ocean,
                            const OceanColliders& colliders, uint32_t seed,
                            const OceanSpawnTarget& target);

// Marks air cells below the band liquid (occupancy 8), except wall cells of
// closed sides and cells inside colliders.
bool LaunchMarkOceanDeepFluid(GpuBackend& backend, bool closedX, bool closedY, bool closedBottom,
                              bool closedTop, const OceanPlacement& ocean,
                              const OceanColliders& colliders);

// Gives faces without particle weight next to deep liquid the ocean's velocity.
bool LaunchFillOceanDeepVelocity(GpuBackend& backend, const OceanPlacement& ocean);

// Blends the faces of the second planes from each open side toward the ocean's flow.
bool LaunchApplyOceanBoundaries(GpuBackend& backend, const OceanPlacement& ocean);

// Removes particles inside colliders and pulls the others near the sides
// toward the ocean surface and its velocity.
bool LaunchApplyOceanSponge(GpuBackend& backend, float dt, const OceanPlacement& ocean,
                            const OceanColliders& colliders, int32_t* deadCounter);

// The mesher's part: the level set joined to the ocean at the sides (samples
// mx x my x mz from the origin, dx apart), and mesh vertices bent into the
// ocean surface near the sides of an nx x ny cell domain.
bool LaunchApplyOceanPhiBoundaries(cudaStream_t stream, int32_t mx, int32_t my, int32_t mz,
                                   float dx, Vec3 origin, const OceanPlacement& ocean,
                                   int32_t skirtCells, const uint8_t* mask, float* phi,
                                   uint8_t* rowFlags);
bool LaunchBlendOceanSkirt(cudaStream_t stream, int32_t n, int32_t nx, int32_t ny, float dx,
                           Vec3 origin, const OceanPlacement& ocean, int32_t skirtCells,
                           Vec3* positions, Vec3* normals, Vec3* velocities);

}  // namespace df
