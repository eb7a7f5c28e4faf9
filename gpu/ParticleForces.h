#pragma once

// The per-particle forces of one device substep, queued on the backend's
// stream: surface tension through per-cell particle lists, the pin volumes
// that hold viscous liquid inside its emitter, path following and the
// external force field. Each launcher answers whether its device work was
// accepted (a failed allocation or upload answers false); results are read
// after a sync.

#include <cstdint>
#include <vector>

#include "solver/ForceFieldGrid.h"
#include "solver/SolverRecords.h"
#include "solver/Vec3.h"

namespace df {

struct GpuBackend;

struct SurfaceTensionParams {
    float dt = 0.0f;
    float gravity = 9.81f;  // magnitude
    float surfaceTension = 0.0f;
    float viscosity = 0.0f;
};

// Links every alive particle into its cell's list (kBuildCellLinks), computes
// the tension and smoothing velocities into tensionVel from the unchanged
// velocities (kApplySurfaceTension) and commits them (kCommitVelocities).
// Creates cellHead and grows particleNext and tensionVel to twice the count
// when they are too small.
bool GpuApplySurfaceTension(GpuBackend& backend, const SurfaceTensionParams& params);

// Makes pinVolumes hold the list (grown to twice its size when too small)
// and creates pinFlags and pinVel at first use.
bool GpuUploadPinVolumes(GpuBackend& backend, const std::vector<PinVolume>& volumes);

// Marks the cells inside the first `pinCount` uploaded volumes (kMarkPins),
// each volume taken back along its frame displacement by `lookBack`
// (0 at the frame's end position, towards 1 at its start).
bool GpuMarkPins(GpuBackend& backend, int32_t pinCount, float lookBack);

// Gives every alive particle in a pinned cell the cell's pin velocity
// (kPinParticles).
bool GpuPinParticles(GpuBackend& backend);

// Makes pathDescs and pathSegs hold the lists (each grown to twice its size
// when too small).
bool GpuUploadPathFollow(GpuBackend& backend, const std::vector<PathFollowDesc>& descriptors,
                         const std::vector<PathFollowSeg>& segments);

// Adds dt x the path-follow acceleration of the first `descriptorCount`
// uploaded descriptors to every alive particle (kApplyPathFollow).
// `gravityDirection` is a unit vector; `gravity` its magnitude.
bool GpuApplyPathFollow(GpuBackend& backend, int32_t descriptorCount, float dt, float gravity,
                        Vec3 gravityDirection);

// The force fields as the device holds them: `blend` says whether forcePrev
// holds a previous field of the same lattice.
struct ForceFieldLattice {
    int32_t nx = 0;
    int32_t ny = 0;
    int32_t nz = 0;
    Vec3 origin;
    float cell = 0.0f;
    bool blend = false;
};

// Uploads the current field into forceCur and, when `previous` is valid and
// on the same lattice (same node counts, exactly the same cell size and
// origin), the previous one into forcePrev; both arrays are reallocated to
// exactly the node count when too small. `lattice` receives what the
// launcher needs. False (nothing usable) when `current` is not valid or an
// allocation or copy fails.
bool GpuUploadForceField(GpuBackend& backend, const ForceFieldGrid* previous,
                         const ForceFieldGrid& current, ForceFieldLattice& lattice);

// Adds scale x the field, blended from the previous to the current values by
// `timeBlend` (the current field alone without a previous one), to every
// alive particle's velocity (kApplyForceField).
bool GpuApplyForceField(GpuBackend& backend, const ForceFieldLattice& lattice, float timeBlend,
                        float scale);

}  // namespace df
