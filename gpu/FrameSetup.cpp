// The frame set-up: whitewater and particle uploads, collider voxelisation,
// path and force-field uploads, the wall limits, then (after the ocean
// scroll) the frame's constants for the substeps.

#include <algorithm>
#include <cmath>

#include "gpu/ColliderBounds.h"
#include "gpu/Colliders.h"
#include "gpu/DeviceArrays.h"
#include "gpu/FrameStep.h"
#include "gpu/LaunchGeometry.h"
#include "gpu/ParticleForces.h"
#include "gpu/Whitewater.h"
#include "solver/TuningTable.h"

namespace df {

namespace {

template <class T>
bool Upload(T* device, const T* host, uint64_t count, cudaStream_t stream) {
    return count == 0 || cudaMemcpyAsync(device, host, count * sizeof(T), cudaMemcpyHostToDevice,
                                         stream) == cudaSuccess;
}

// Keeps the device's own particles, ignoring the host's values, when no re-upload is asked for,
// the array exists and the counts match. Otherwise the whole host list replaces them.
bool UploadParticles(GpuBackend& b, const StepParams& params, const std::vector<Particle>& host) {
    const uint64_t count = host.size();
    bool upload = params.reuploadParticles || b.particles == nullptr || count != b.particleCount;
    if (count > b.particleCapacity || b.particles == nullptr) {
        FreeDeviceArray(b.particles);
        b.particleCapacity = 0;
        b.particleCount = 0;
        // The old array is already freed, so its contents are lost and the upload is forced. 1000
        // particles get room for 4096, 5000 for 10000 and 2000000 for 2500000.
        const uint64_t capacity = ParticleUploadCapacity(count);
        if (!AllocateDeviceArray(b.particles, capacity)) {
            return false;
        }
        b.particleCapacity = capacity;
        upload = true;
    }
    if (!EnsureSleepCounterCapacity(b, b.particleCapacity, !upload, b.particleCount)) {
        return false;
    }
    if (upload) {
        // Counters of the old list mean nothing for the uploaded one: every
        // uploaded particle starts awake.
        b.particleCount = 0;
        // The count stays zero until both calls are accepted, so after a failure a non-empty host
        // list no longer matches it and the next frame uploads again.
        if (cudaMemsetAsync(b.sleepCounters, 0, b.sleepCapacity, b.stream) != cudaSuccess ||
            !Upload(b.particles, host.data(), count, b.stream)) {
            return false;
        }
    }
    b.particleCount = count;
    return true;
}

// The current field alone decides: if it is null or invalid, the force is off and the call still
// succeeds. The lattice is reset first so that no earlier frame's values remain.
bool UploadForceField(GpuBackend& b, const StepParams& params, FrameState& frame) {
    const ForceFieldGrid* current = params.forceFieldCur;
    frame.forceFieldOn = current != nullptr && current->IsValid();
    frame.forceLattice = ForceFieldLattice{};
    if (!frame.forceFieldOn) {
        return true;
    }
    return GpuUploadForceField(b, params.forceFieldPrev, *current, frame.forceLattice);
}

}  // namespace

bool SetUpFrame(GpuBackend& b, const StepParams& params, const FrameLists& lists,
                FrameState& frame) {
    frame.substepCount = std::max(params.substeps, 1);
    frame.sides =
        ClosedSides{params.closedX, params.closedY, params.closedBottom, params.closedTop};
    if (params.whitewaterOn) {
        if (!GpuUploadWhitewater(b, lists.whitewater, params.reuploadWhitewater)) {
            return false;
        }
    } else {
        b.whitewaterCount = 0;
    }
    if (!UploadParticles(b, params, lists.particles)) {
        return false;
    }
    if (b.pressureStale != 0) {
        if (cudaMemsetAsync(b.pressure, 0, b.cellCount * sizeof(float), b.stream) != cudaSuccess) {
            return false;
        }
        // Cleared only once the fill is accepted, so a failed frame leaves the request standing
        // for the next one.
        b.pressureStale = 0;
    }
    if (!GpuVoxelizeColliders(b, frame.sides, lists.colliders)) {
        return false;
    }
    float fastest = 0.0f;
    for (const ColliderTri& t : lists.colliders) {
        // Squared speeds are compared, so a single root is enough below. A fastest velocity of (3,
        // 4, 0) gives 25, and with dt 0.01 a largest step of 0.05 per substep.
        fastest = std::max(fastest, Dot(t.velocity, t.velocity));
    }
    frame.collidersMoving = fastest > 0.0f;
    frame.maxColliderStep = std::sqrt(fastest) * params.dt;

    const OceanCoupling& coupling = params.oceanCoupling;
    frame.oceanUsable = coupling.Usable();
    frame.ocean = OceanPlacementOf(coupling);
    frame.oceanColliders = OceanColliders{};
    // Read after the voxelisation, which sets collidersPresent and the count and may move the
    // triangle array; a pointer taken earlier could dangle.
    if (b.collidersPresent != 0) {
        frame.oceanColliders.triangleCount = b.colliderTriCount;
        frame.oceanColliders.triangles = b.colliderTris;
        if (coupling.enabled) {
            ColliderBounds(lists.colliders, 0.25f * b.dx, frame.oceanColliders.boxMin,
                           frame.oceanColliders.boxMax);
        }
    }
    frame.pathFollowOn = !lists.pathDescs.empty() && !lists.pathSegs.empty();
    if ((frame.pathFollowOn && !GpuUploadPathFollow(b, lists.pathDescs, lists.pathSegs)) ||
        !UploadForceField(b, params, frame)) {
        return false;
    }
    frame.particleBounds = BackendAdvectionDomain(b, frame.sides);
    frame.whitewaterBox =
        WhitewaterBounds(b.nx, b.ny, b.nz, b.dx, b.origin, frame.sides, params.domainSize);
    return true;
}

bool PrepareSubsteps(GpuBackend& b, const StepParams& params, FrameState& frame,
                     GpuStepStats* stats) {
    const Vec3 direction = params.gravityDir;
    const float length = Length(direction);
    // A near-zero direction falls back to straight down, which avoids dividing by zero.
    frame.gravityDirection = length > 1e-6f ? direction / length : Vec3(0.0f, 0.0f, -1.0f);
    frame.gravityStep = frame.gravityDirection * (params.gravity * params.dt);
    frame.flipFactor = std::min(std::max(params.flipRatio, 0.0f), 1.0f);
    frame.viscOn = params.viscosity > 1e-5f;
    if (frame.viscOn) {
        // Viscosity lowers the FLIP share: a ratio of 0.9 at viscosity 0.5 becomes 0.9 / 2 = 0.45.
        frame.flipFactor /= 2.0f * params.viscosity + 1.0f;
        frame.viscAlpha = ViscousAlpha(params.viscosity, params.unitScale, params.dt, b.dx);
        // The sweep count grows with the root of alpha and stays within 10 to 60: alpha 1 gives 18
        // sweeps, alpha 25 gives 50.
        frame.jacobiIters = ViscousSweepCount(frame.viscAlpha);
        if (!EnsureDeviceArrayOnce(b.viscU0, b.uCount) ||
            !EnsureDeviceArrayOnce(b.viscV0, b.vCount) ||
            !EnsureDeviceArrayOnce(b.viscW0, b.wCount)) {
            return false;
        }
    }
    const std::vector<PinVolume>* pins = params.pinVolumes;
    frame.pinsOn = frame.viscOn && pins != nullptr && !pins->empty();
    if (frame.pinsOn) {
        frame.pinCount = int32_t(pins->size());
        // Pins are marked below at fraction 0. If one has a displacement, RunSubstep marks them
        // again at (n - 1 - i) / n, so four substeps use 0.75, 0.5, 0.25 and 0.
        frame.pinsMoving = std::any_of(pins->begin(), pins->end(), [](const PinVolume& pin) {
            return pin.displacement.x != 0.0f || pin.displacement.y != 0.0f ||
                   pin.displacement.z != 0.0f;
        });
        if (!GpuUploadPinVolumes(b, *pins) || !GpuMarkPins(b, frame.pinCount, 0.0f)) {
            return false;
        }
    }
    frame.viscous = params.viscosity >= 0.5f;
    frame.colliderAware = b.collidersPresent != 0 && !frame.viscous;
    frame.tensionOn = params.surfaceTension > 0.001f;
    float band = 0.0f, gain = 0.0f;
    int32_t octaves = 1;
    TuningTable::GetTurbulence(band, octaves, gain);
    const float strength = params.turbulenceStrength * 0.47393367f * gain;
    // The size threshold also protects the division for inverseSize below.
    frame.turbOn = !frame.oceanUsable && strength > 1e-6f && params.turbulenceSize > 1e-4f;
    if (frame.turbOn) {
        if (!EnsureDeviceArrayOnce(b.turbDepth, b.cellCount) ||
            !EnsureDeviceArrayOnce(b.turbDepthTmp, b.cellCount)) {
            return false;
        }
        frame.turbParams.strength = strength;
        frame.turbParams.inverseSize = 1.0f / params.turbulenceSize;
        frame.turbParams.size = params.turbulenceSize;
        // The band is held between 2 and 24 cells: with dx 0.01, a product of 0.15 stays, while
        // 1.5 is cut to 0.24.
        frame.turbParams.band =
            std::min(std::max(band * params.turbulenceSize, 2.0f * b.dx), 24.0f * b.dx);
        frame.turbParams.octaves = octaves;
    }
    frame.sleepLimit = SleepLimit(params.substeps, params.sleepSteps);
    // The shares compound back to the frame's damping: 0.19 over two substeps gives 0.1 each,
    // since 0.9 * 0.9 = 0.81.
    frame.substepDamping = SubstepDamping(params.restDamping, params.substeps);
    // Zeroed once here and not between substeps, because FinishFrame reads it after the last one
    // to decide whether to compact.
    if (!EnsureDeviceArrayOnce(b.deadCounter, 1) ||
        cudaMemsetAsync(b.deadCounter, 0, sizeof(int32_t), b.stream) != cudaSuccess) {
        return false;
    }
    const TuningValues loaded = TuningTable::Loaded();
    frame.advectWithGrid = frame.viscOn && loaded[kViscAdvGrid] > 0.5f;
    // A longest axis of 210 cells raises 40 iterations to 60.
    frame.pressureIterations =
        PressureIterations(params.pressureIters, std::max({b.nx, b.ny, b.nz}));
    if (stats != nullptr) {
        // Measured from the frame's start, so the ocean scroll that runs before this stage is
        // included.
        stats->setupMs += MillisecondsSince(frame.start);
        stats->totalTiles = TileCount(b.nx, b.ny, b.nz);
    }
    frame.timingOn = stats != nullptr && b.timingEnabled != 0;
    return true;
}

}  // namespace df
