// One substep of the GPU frame: pins and moving colliders, particle forces,
// the particle-to-grid transfer with the cell marks, gravity, turbulence,
// viscosity, the faces at solids, the ocean's boundaries, the pressure
// projection, the transfer back, the ocean sponge, advection and relaxation,
// whitewater, then the emission of new particles through the solver's
// callback. The launches keep this order on the backend's stream: each reads
// what the previous left. A refused launch fails the frame: the stages after
// it would read arrays it never wrote.

#include "gpu/ColliderBounds.h"
#include "gpu/Colliders.h"
#include "gpu/DeviceArrays.h"
#include "gpu/FrameStep.h"
#include "gpu/ParticleEmission.h"
#include "gpu/Pressure.h"
#include "gpu/Transfer.h"

namespace df {

namespace {

void RecordEvent(GpuBackend& b, const FrameState& frame, int32_t substep, int32_t event) {
    if (frame.timingOn && substep < kTimedSubsteps) {
        Tolerate(cudaEventRecord(b.events[substep][event], b.stream));
    }
}

// Voxelises the colliders where they stand at substep i: the frame's list
// holds them at the frame end, so each corner moves back along its
// triangle's velocity by the time still to come.
bool VoxelizeMovedColliders(GpuBackend& b, const StepParams& params, const FrameLists& lists,
                            FrameState& frame, int32_t i) {
    frame.movedColliders = lists.colliders;
    const float t = float(frame.substepCount - 1 - i) * params.dt;
    if (t > 0.0f) {
        for (ColliderTri& tri : frame.movedColliders) {
            const Vec3 back = tri.velocity * t;
            tri.a -= back;
            tri.b -= back;
            tri.c -= back;
        }
    }
    if (!GpuVoxelizeColliders(b, frame.sides, frame.movedColliders)) {
        return false;
    }
    // The voxeliser may have moved its triangle array.
    frame.oceanColliders.triangleCount = b.collidersPresent != 0 ? b.colliderTriCount : 0;
    frame.oceanColliders.triangles = b.collidersPresent != 0 ? b.colliderTris : nullptr;
    if (params.oceanCoupling.enabled && !frame.movedColliders.empty()) {
        ColliderBounds(frame.movedColliders, 0.25f * b.dx, frame.oceanColliders.boxMin,
                       frame.oceanColliders.boxMax);
    }
    return true;
}

// The forces that act on the particles themselves.
bool ApplyParticleForces(GpuBackend& b, const StepParams& params, const FrameLists& lists,
                         const FrameState& frame, int32_t i) {
    if (frame.tensionOn) {
        const SurfaceTensionParams tension{params.dt, params.gravity, params.surfaceTension,
                                           params.viscosity};
        if (!GpuApplySurfaceTension(b, tension)) {
            return false;
        }
    }
    if (frame.pathFollowOn && !GpuApplyPathFollow(b, int32_t(lists.pathDescs.size()), params.dt,
                                                  params.gravity, frame.gravityDirection)) {
        return false;
    }
    if (frame.forceFieldOn) {
        const float blend =
            frame.forceLattice.blend ? (float(i) + 0.5f) / float(frame.substepCount) : 1.0f;
        return GpuApplyForceField(b, frame.forceLattice, blend, params.dt);
    }
    return true;
}

// The particle-to-grid transfer and this substep's cell marks.
bool TransferToGrid(GpuBackend& b, const FrameState& frame) {
    const bool colliders = b.collidersPresent != 0;
    if (colliders) {
        Tolerate(cudaMemsetAsync(b.solidBacking, 0, b.cellCount, b.stream));
    }
    if (!GpuParticlesToGrid(b, frame.colliderAware ? b.colliderDist : nullptr) ||
        !GpuMarkFluidCells(b, frame.sides, frame.colliderAware) ||
        (colliders && !GpuApplySolidBacking(b))) {
        return false;
    }
    const bool deepOcean = frame.oceanUsable && frame.ocean.depthCells > 0;
    const ClosedSides& s = frame.sides;
    if (deepOcean && !LaunchMarkOceanDeepFluid(b, s.closedX, s.closedY, s.closedBottom, s.closedTop,
                                               frame.ocean, frame.oceanColliders)) {
        return false;
    }
    if (!GpuMarkSurfaceAndAirDistance(b)) {
        return false;
    }
    return !deepOcean || LaunchFillOceanDeepVelocity(b, frame.ocean);
}

bool ApplyGridForces(GpuBackend& b, const StepParams& params, FrameState& frame, int32_t i) {
    if (!GpuAddGravity(b, frame.gravityStep)) {
        return false;
    }
    if (frame.turbOn) {
        frame.turbParams.time =
            params.turbulenceTime + params.dt * params.turbulenceRate * (float(i) + 0.5f);
        GpuApplyTurbulence(b.stream, b.nx, b.ny, b.nz, b.dx, b.origin.x, b.origin.y, b.origin.z,
                           b.cellType, b.turbDepth, b.turbDepthTmp, i % 4 == 0, &frame.turbParams,
                           params.dt, b.u, b.v, b.w);
        // Its launches answer nothing: any error now is theirs.
        if (cudaGetLastError() != cudaSuccess) {
            return false;
        }
    }
    if (frame.viscOn) {
        const ViscousSweeps sweeps{frame.sides, frame.viscAlpha, frame.jacobiIters,
                                   params.wallStick, frame.pinsOn};
        return GpuViscousSweeps(b, sweeps);
    }
    return true;
}

PressureProjection ProjectionOf(const StepParams& params, const FrameState& frame) {
    PressureProjection projection;
    projection.closedX = params.closedX;
    projection.closedY = params.closedY;
    projection.closedBottom = params.closedBottom;
    projection.closedTop = params.closedTop;
    projection.dt = params.dt;
    projection.solverChoice = params.pressureSolver;
    projection.iterations = frame.pressureIterations;
    return projection;
}

// The faces at solids and closed walls, then the ocean's open sides: where
// an open side meets a solid, the ocean's flow blends into the solid's face.
bool SetBoundaryFaces(GpuBackend& b, const StepParams& params, const FrameState& frame) {
    if (!GpuEnforceSolidFaces(b, ProjectionOf(params, frame))) {
        return false;
    }
    return !frame.oceanUsable || LaunchApplyOceanBoundaries(b, frame.ocean);
}

// The projection; on the last substep the active tile count is queued for
// the statistics.
bool Project(GpuBackend& b, const StepParams& params, const FrameState& frame, int32_t i) {
    if (!GpuSolveProjection(b, ProjectionOf(params, frame))) {
        return false;
    }
    if (i + 1 == params.substeps && b.activeTileCounter != nullptr) {
        if (b.tileCountHost == nullptr &&
            cudaMallocHost(reinterpret_cast<void**>(&b.tileCountHost), 16) != cudaSuccess) {
            b.tileCountHost = nullptr;
            return false;
        }
        Tolerate(cudaMemcpyAsync(b.tileCountHost, b.activeTileCounter, sizeof(int32_t),
                                 cudaMemcpyDeviceToHost, b.stream));
    }
    return true;
}

AdvectionParams AdvectionOf(const StepParams& params, const FrameState& frame) {
    AdvectionParams advection;
    advection.sides = frame.sides;
    advection.dt = params.dt;
    advection.sleepLimit = frame.sleepLimit;
    advection.colliderLookBack = frame.collidersMoving ? params.dt : 0.0f;
    advection.largestColliderStep = frame.maxColliderStep;
    advection.advectWithGrid = frame.advectWithGrid;
    advection.viscosityOn = frame.viscOn;
    advection.usePinFlags = frame.pinsOn;
    return advection;
}

bool MoveParticles(GpuBackend& b, const StepParams& params, const FrameState& frame) {
    GridToParticleParams transfer;
    transfer.dt = params.dt;
    transfer.gravity = params.gravity;
    transfer.gravityDirection = frame.gravityDirection;
    transfer.flipRatio = frame.flipFactor;
    transfer.settle = params.settleThreshold;
    transfer.restDamping = frame.substepDamping;
    transfer.sleepLimit = frame.sleepLimit;
    transfer.dropletAdhesion = params.dropletAdhesion;
    transfer.highViscosity = frame.viscous;
    transfer.viscosity = frame.viscOn ? params.viscosity : 0.0f;
    transfer.wallStick = params.wallStick;
    transfer.sides = frame.sides;
    if (!GpuGridToParticles(b, transfer) || (frame.pinsOn && !GpuPinParticles(b))) {
        return false;
    }
    if (frame.oceanUsable &&
        !LaunchApplyOceanSponge(b, params.dt, frame.ocean, frame.oceanColliders, b.deadCounter)) {
        return false;
    }
    const AdvectionParams advection = AdvectionOf(params, frame);
    return GpuAdvectParticles(b, advection) && GpuRelaxOverpacked(b, advection);
}

bool AdvectWhitewater(GpuBackend& b, const StepParams& params, const FrameLists& lists,
                      const FrameState& frame) {
    if (!params.whitewaterOn || b.whitewaterCount == 0) {
        return true;
    }
    WhitewaterAdvectionParams advection;
    advection.sides = frame.sides;
    advection.box = frame.whitewaterBox;
    advection.dt = params.dt;
    advection.gravity = params.gravity;
    advection.gravityDirection = frame.gravityDirection;
    advection.pathDescriptorCount = frame.pathFollowOn ? int32_t(lists.pathDescs.size()) : 0;
    advection.colliderLookBack = frame.collidersMoving ? params.dt : 0.0f;
    advection.largestColliderStep = frame.maxColliderStep;
    advection.viscous = frame.viscous;
    return GpuAdvectWhitewater(b, advection);
}

// The solver's emission of substep i, appended behind the live particles.
bool EmitParticles(GpuBackend& b, const FrameLists& lists, FrameState& frame, int32_t i) {
    if (!lists.emit) {
        return true;
    }
    if (b.particleCount >= kDeviceParticleLimit) {
        frame.emissionCapped = true;
        return true;
    }
    int32_t perCellLimit = 4;
    lists.emit(i, frame.emitted, perCellLimit);
    if (frame.emitted.empty()) {
        return true;
    }
    bool capped = false;
    if (!GpuAppendEmittedParticles(b, frame.emitted, perCellLimit, &capped)) {
        return false;
    }
    frame.emissionCapped = frame.emissionCapped || capped;
    return true;
}

}  // namespace

bool RunSubstep(GpuBackend& b, const StepParams& params, const FrameLists& lists, FrameState& frame,
                int32_t i) {
    RecordEvent(b, frame, i, 0);
    const float n = float(frame.substepCount);
    if (frame.pinsMoving && !GpuMarkPins(b, frame.pinCount, (n - 1.0f - float(i)) / n)) {
        return false;
    }
    if (frame.collidersMoving && !VoxelizeMovedColliders(b, params, lists, frame, i)) {
        return false;
    }
    if (b.particleCount > 0) {
        if (!ApplyParticleForces(b, params, lists, frame, i) || !TransferToGrid(b, frame) ||
            !ApplyGridForces(b, params, frame, i) || !SetBoundaryFaces(b, params, frame)) {
            return false;
        }
        RecordEvent(b, frame, i, 1);
        if (!Project(b, params, frame, i)) {
            return false;
        }
        RecordEvent(b, frame, i, 2);
        if (!MoveParticles(b, params, frame) || !AdvectWhitewater(b, params, lists, frame)) {
            return false;
        }
        RecordEvent(b, frame, i, 3);
    } else {
        Tolerate(cudaMemsetAsync(b.cellOcc, 0, b.cellCount * sizeof(uint32_t), b.stream));
        Tolerate(cudaMemcpyAsync(b.cellType, b.colliderCellType, b.cellCount,
                                 cudaMemcpyDeviceToDevice, b.stream));
        RecordEvent(b, frame, i, 1);
        RecordEvent(b, frame, i, 2);
        RecordEvent(b, frame, i, 3);
    }
    if (!EmitParticles(b, lists, frame, i)) {
        return false;
    }
    RecordEvent(b, frame, i, 4);
    return true;
}

}  // namespace df
