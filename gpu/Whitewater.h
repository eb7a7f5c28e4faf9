#pragma once

// Whitewater on the device: one fixed list of spray, foam and bubble
// records, uploaded from the host, advected once per substep, emitted from
// the liquid particles and compacted once per frame.

#include <cstdint>
#include <vector>

#include "gpu/Advection.h"
#include "solver/SolverRecords.h"
#include "solver/Vec3.h"

namespace df {

struct GpuBackend;

// The box whitewater may occupy (domain space).
struct WhitewaterBox {
    Vec3 lo;
    Vec3 hi;
};

// The whitewater box of a grid: 1.25 dx inside closed sides of the grid,
// and 0.25 dx inside the closed sides of the domain box (centred on x and y,
// from 0 on z) of size `domainSize`.
WhitewaterBox WhitewaterBounds(int32_t nx, int32_t ny, int32_t nz, float dx, Vec3 origin,
                               const ClosedSides& sides, Vec3 domainSize);

// Brings the host list to the device: allocates the fixed list at first use,
// copies the host records when `reupload` is set, the device list is new or
// its count differs, and creates and zeroes the counters. A host list longer
// than the device whitewater limit (250,000) uploads only its first 250,000
// records. whitewaterCount becomes the uploaded count. False when an
// allocation or copy fails.
bool GpuUploadWhitewater(GpuBackend& backend, const std::vector<WhitewaterParticle>& host,
                         bool reupload);

struct WhitewaterAdvectionParams {
    ClosedSides sides;
    WhitewaterBox box;
    float dt = 0.0f;
    float gravity = 9.81f;  // magnitude
    Vec3 gravityDirection{0.0f, 0.0f, -1.0f};
    int32_t pathDescriptorCount = 0;  // uploaded path descriptors to follow
    float colliderLookBack = 0.0f;    // dt when colliders move, else 0
    float largestColliderStep = 0.0f;
    bool viscous = false;
};

// Moves, ages, converts and kills every record (kAdvectWhitewater); killed
// records count in wwDeadCounter.
bool GpuAdvectWhitewater(GpuBackend& backend, const WhitewaterAdvectionParams& params);

struct WhitewaterEmissionParams {
    ClosedSides sides;
    WhitewaterBox box;
    float frameDt = 0.0f;
    float rate = 0.0f;
    float life = 1.0f;
    float unitScale = 1.0f;
    Vec3 gravityDirection{0.0f, 0.0f, -1.0f};
    uint64_t phase = 0;        // first particle looked at (0..3)
    int32_t frameCounter = 0;  // the seed is frameCounter x 0x9E3779B9
    bool viscous = false;
};

// Emits new records from every fourth particle (kEmitWhitewater) behind the
// whitewaterCount live ones, up to 250,000 in all; whitewaterCount becomes
// the new count. Nothing when the list is full or no particle is looked at.
// False when the counter copy, its read-back or the wait fails.
bool GpuEmitWhitewater(GpuBackend& backend, const WhitewaterEmissionParams& params);

// Removes dead records as RunParticleCompaction does for particles (no
// sleep counters); whitewaterCount becomes the alive count.
bool RunWhitewaterCompaction(GpuBackend& backend);

}  // namespace df
