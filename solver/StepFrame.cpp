// The frame step: one animation frame, handed whole to the GPU backend when
// one is active, otherwise (or when the GPU frame fails) run as a fixed
// sequence of CPU substeps followed by the frame-end passes.

#include <algorithm>
#include <chrono>
#include <cmath>

#include "solver/LiquidSolver.h"
#include "solver/ThreadPool.h"

namespace df {

namespace {

// Adds the wall-clock time of its scope to a running total in milliseconds,
// and to a second one that counts a part of it when one is given.
class StageTimer {
public:
    explicit StageTimer(double& totalMs, double* partMs = nullptr)
        : total_(totalMs), part_(partMs), start_(std::chrono::steady_clock::now()) {}
    // The time is added when the scope ends, early returns included. The part receives the same
    // milliseconds as the total, so it is already contained in it and the two must not be summed.
    ~StageTimer() {
        const auto elapsed = std::chrono::steady_clock::now() - start_;
        const double ms = std::chrono::duration<double, std::milli>(elapsed).count();
        total_ += ms;
        if (part_ != nullptr) {
            *part_ += ms;
        }
    }
    // A copy would add the time of one scope twice.
    StageTimer(const StageTimer&) = delete;
    StageTimer& operator=(const StageTimer&) = delete;

private:
    // Held by reference, so both totals must outlive the timer.
    double& total_;
    double* part_;
    std::chrono::steady_clock::time_point start_;
};

// The frame's functor, path lists and gravity are visible to the force and
// path pass only while the frame runs; nothing dangles afterwards.
class FrameInputs {
public:
    // Only the addresses of the functor and lists are kept, so the caller's objects must outlive
    // this one. frameForce is non-null for the whole frame even when the functor is empty; a
    // reader has to test the functor itself.
    FrameInputs(LiquidSolver& solver, const ForceFunctor& force,
                const std::vector<PathFollowDesc>* pathDescs,
                const std::vector<PathFollowSeg>* pathSegs, const Vec3& gravity)
        : solver_(solver) {
        solver_.frameForce = &force;
        solver_.framePathDescs = pathDescs;
        solver_.framePathSegs = pathSegs;
        solver_.frameGravity = gravity;
    }
    // Runs on the early return of a GPU frame as well as at the end of a CPU frame. Gravity is
    // left at its last value.
    ~FrameInputs() {
        solver_.frameForce = nullptr;
        solver_.framePathDescs = nullptr;
        solver_.framePathSegs = nullptr;
    }
    FrameInputs(const FrameInputs&) = delete;
    FrameInputs& operator=(const FrameInputs&) = delete;

private:
    LiquidSolver& solver_;
};

// The frame's time steps and the quantities every branch shares.
struct FrameClock {
    float frameDt = 1.0f;
    int32_t substeps = 1;
    float dt = 1.0f;
    float turbulenceRate = 0.0f;
    // The turbulence clock at the start of the frame; substeps offset their sample times from it.
    float turbulenceStart = 0.0f;
    float turbulenceStrength = 0.0f;
    Vec3 gravity;
};

}  // namespace

// Gives one pin for each emitter that is not a mesh and has a positive flow. The result is empty
// below viscosity 0.5, and StepFrame then leaves params.pinVolumes unset.
std::vector<PinVolume> LiquidSolver::BuildPinVolumes(
    const std::vector<EmitterDesc>& sources) const {
    std::vector<PinVolume> pins;
    // Negating the comparison makes a NaN viscosity return no pins too; the flow test below skips
    // a NaN flow the same way.
    if (!(settings.viscosity >= 0.5f)) {
        return pins;
    }
    for (const EmitterDesc& source : sources) {
        if (source.mesh || !(source.flow > 0.0f)) {
            continue;
        }
        PinVolume pin;
        pin.centre = source.centre;
        pin.sphere = source.sphere ? 1 : 0;
        // A distance, not divided by time. Without a previous centre it keeps its default.
        if (source.hasPrev) {
            pin.displacement = source.centre - source.prevCentre;
        }
        float areaFactor = 1.0f;
        // This comes before halfSize, which is scaled by the areaFactor handed to the call.
        pin.velocity = ViscousJetVelocity(source, areaFactor);
        pin.halfSize = source.size * areaFactor;
        pins.push_back(pin);
    }
    return pins;
}

void LiquidSolver::StepFrame(const std::vector<EmitterDesc>& sources,
                             const std::vector<ColliderTri>& colliders, const ForceFunctor& force,
                             const std::vector<PathFollowDesc>* pathDescs,
                             const std::vector<PathFollowSeg>* pathSegs) {
    FrameClock clock;
    // A rate below 1 counts as 1, so a frame lasts at most one second. With the default 30 frames
    // per second and 10 substeps, dt is 1/300 s.
    clock.frameDt = 1.0f / std::max(settings.frameRate, 1.0f);
    clock.substeps = std::max(settings.substeps, 1);
    clock.dt = clock.frameDt / float(clock.substeps);
    const float unitScale = std::max(settings.unitScale, 1e-5f);
    // Converts m/s^2 to scene units: 9.81 at 0.01 metres per unit becomes 981.
    clock.gravity = settings.gravityDir * (settings.gravity / unitScale);
    clock.turbulenceRate = std::max(settings.turbulenceRate, 0.0f);
    // The start is saved before the clock advances by the whole frame, because both branches
    // sample from it. Advancing here, ahead of the branch, moves the clock once per frame even
    // when a GPU frame fails and the CPU takes over.
    clock.turbulenceStart = turbulenceTime;
    turbulenceTime = clock.turbulenceStart + clock.frameDt * clock.turbulenceRate;
    // Zero under ocean coupling or for a negative strength, and the CPU loop then skips its
    // turbulence call.
    clock.turbulenceStrength =
        oceanCoupling.enabled ? 0.0f : std::max(settings.turbulenceStrength, 0.0f) / unitScale;

    // Must stay a named local of the whole function: both branches call ApplyForcesAndPaths while
    // it lives.
    const FrameInputs frameInputs(*this, force, pathDescs, pathSegs, clock.gravity);
    const bool paths = HasPathRecords(pathDescs, pathSegs);

    if (HasActiveGpu()) {
        // One call covers the whole frame here, whereas the CPU loop calls once per substep with
        // dt.
        ApplyForcesAndPaths(clock.frameDt, false);

        StepParams params;
        params.substeps = clock.substeps;
        params.dt = clock.dt;
        params.gravity = settings.gravity / unitScale;
        params.gravityDir = settings.gravityDir;
        params.flipRatio = settings.flipRatio;
        params.viscosity = settings.viscosity;
        params.surfaceTension = settings.surfaceTension;
        params.settleThreshold = settings.settleThreshold;
        params.restDamping = settings.restDamping;
        params.sleepSteps = settings.sleepSteps;
        params.dropletAdhesion = settings.dropletAdhesion;
        params.wallStick = settings.wallStick;
        params.pressureIters = settings.pressureIters;
        params.closedX = settings.closedX;
        params.closedY = settings.closedY;
        params.closedBottom = settings.closedBottom;
        params.closedTop = settings.closedTop;
        params.downloadGrids = false;
        // The particles are uploaded when a functor is set or when an earlier CPU frame has
        // cleared gpuParticlesCurrent. Whitewater follows the same rule with its own flag.
        params.reuploadParticles = static_cast<bool>(force) || !gpuParticlesCurrent;
        params.pressureSolver = uint32_t(settings.pressureSolver);
        params.whitewaterOn = settings.whitewaterOn;
        params.reuploadWhitewater = static_cast<bool>(force) || !gpuWhitewaterCurrent;
        params.whitewaterRate = settings.whitewaterRate;
        params.whitewaterLife = settings.whitewaterLife;
        params.unitScale = settings.unitScale;
        params.frameDt = clock.frameDt;
        params.domainSize = Vec3(settings.sizeX, settings.sizeY, settings.sizeZ);
        params.turbulenceStrength = clock.turbulenceStrength;
        params.turbulenceSize = settings.turbulenceSize;
        // The saved start, since the member turbulenceTime already stands at the end of the frame.
        params.turbulenceTime = clock.turbulenceStart;
        params.turbulenceRate = clock.turbulenceRate;
        params.colourMixStrength = ColourMixStrength(clock.frameDt);
        if (forceFieldPrev.IsValid()) {
            params.forceFieldPrev = &forceFieldPrev;
        }
        if (forceFieldCur.IsValid()) {
            params.forceFieldCur = &forceFieldCur;
        }
        // params keeps the address of this vector, so it must live until gpuFrameStep returns.
        const std::vector<PinVolume> pins = BuildPinVolumes(sources);
        if (!pins.empty()) {
            params.pinVolumes = &pins;
        }
        params.oceanCoupling = oceanCoupling;
        if (settings.whitewaterOn) {
            // The cast drops the fraction: a draw of 0.6 gives phase 2.
            params.whitewaterPhase = uint64_t(4.0f * NextUniform());
            ++emitCounter;
            params.frameCounter = emitCounter;
        }

        const float dt = clock.dt;
        const int32_t substeps = clock.substeps;
        // Captures locals by reference, so it is valid only during this frame. The last argument
        // is the fraction of the frame reached at the substep's end, as in the CPU loop: with 10
        // substeps, 0.1 for the first and 1 for the last.
        const EmissionCallback emit = [&](int32_t substep, std::vector<Particle>& candidates,
                                          int32_t& perCellLimit) {
            BuildEmissionCandidates(sources, dt, candidates, perCellLimit,
                                    float(substep + 1) / float(substeps));
        };
        // Stand in for the path lists when there are no path records, so that the pointers are
        // dereferenced only after HasPathRecords has accepted them.
        static const std::vector<PathFollowDesc> kNoDescs;
        static const std::vector<PathFollowSeg> kNoSegs;
        // The emission callback draws random numbers and advances the viscous
        // jets' accumulators. A frame the device gives up on after emitting
        // runs again on the CPU from the state it started with, so it emits
        // what a CPU-only frame would.
        const uint32_t rngBeforeDevice = rngState;
        const std::vector<float> emitAccumBeforeDevice = emitAccum;
        GpuStepStats stats;
        if (gpuFrameStep(GpuHolder(), params, particles, whitewater, colliders,
                         paths ? *pathDescs : kNoDescs, paths ? *pathSegs : kNoSegs, u, v, w,
                         cellType, colliderDistance, emit, &stats)) {
            // The device now holds the current lists, so the next GPU frame can go without an
            // upload unless a functor is set.
            gpuParticlesCurrent = true;
            gpuWhitewaterCurrent = true;
            // The times add up over frames, while the tile and list figures below describe the
            // latest GPU frame alone.
            gpuColliderMs += stats.setupMs;
            gpuParticleToGridMs += stats.particleToGridMs;
            gpuPressureMs += stats.pressureMs;
            gpuAdvectionMs += stats.advectionMs;
            gpuEmissionMs += stats.emissionMs;
            gpuDownloadMs += stats.downloadMs;
            gpuWhitewaterMs += stats.whitewaterMs;
            lastActiveTiles = stats.activeTiles;
            lastTotalTiles = stats.totalTiles;
            lastListCapacity = stats.listCapacity;
            if (stats.emissionCapped) {
                ++particleCapStops.emission;
            }
            if (stats.fillCapped) {
                ++particleCapStops.fills;
            }
            return;
        }
        // A failed GPU frame is silent: the same frame runs on the host lists.
        rngState = rngBeforeDevice;
        emitAccum = emitAccumBeforeDevice;
    }

    CpuStageTimes& times = cpuStageTimes;
    const bool functor = static_cast<bool>(force);
    if (settings.whitewaterOn) {
        const StageTimer timer(times.whitewater, &cpuWhitewaterBinningMs);
        // The colliders stay the same throughout the frame, so one binning ahead of the loop is
        // enough.
        BinColliderTriangles(colliders);
    }
    // The order matters: particles emitted first take part in the whole substep, their velocities
    // go to the grid, are changed and solved there, and return to the particles before these move.
    for (int32_t i = 0; i < clock.substeps; ++i) {
        {
            const StageTimer timer(times.emission);
            EmitSourceParticles(sources, clock.dt, float(i + 1) / float(clock.substeps));
        }
        // Counted after emission, so the substep's new particles are included.
        times.particleSubsteps += int64_t(particles.size());
        {
            const StageTimer timer(times.forces);
            if (functor || paths) {
                ApplyForcesAndPaths(clock.dt, true);
            }
            ApplyForceFieldPass(clock.dt, i, clock.substeps);
        }
        {
            const StageTimer timer(times.solids);
            MarkSolidCells(colliders);
        }
        {
            const StageTimer timer(times.transfer);
            ParticlesToGrid();
        }
        {
            const StageTimer timer(times.gravityTurbulence);
            AddGravity(clock.dt);
            if (clock.turbulenceStrength > 0.0f) {
                // Samples turbulence at the middle of the substep. At rate 1 and dt 1/300, the
                // first substep uses 1/600 s after the frame's start.
                ApplyTurbulence(clock.dt, clock.turbulenceStart +
                                              clock.turbulenceRate * clock.dt * (float(i) + 0.5f));
            }
        }
        {
            const StageTimer timer(times.pressure);
            // Follows gravity and turbulence, so that the solve acts on the velocities they have
            // changed.
            SolvePressure(clock.dt);
        }
        {
            // Shares its total with ParticlesToGrid, so times.transfer covers both directions.
            const StageTimer timer(times.transfer);
            GridToParticles(clock.dt, clock.substeps);
        }
        {
            const StageTimer timer(times.advection);
            AdvectParticles(clock.dt);
        }
        {
            const StageTimer timer(times.whitewater, &cpuWhitewaterAdvectionMs);
            AdvectWhitewater(clock.dt, pathDescs, pathSegs);
        }
        ++times.substeps;
    }
    {
        const StageTimer timer(times.whitewater, &cpuWhitewaterEmissionMs);
        if (settings.whitewaterOn) {
            MarkColliderCells(colliders);
        }
        // Runs once after the last substep and therefore takes the frame's duration, not dt.
        EmitWhitewater(clock.frameDt);
    }
    {
        const StageTimer timer(times.colourMixing);
        MixParticleColours(ColourMixStrength(clock.frameDt));
    }
    ++times.frames;
    // The host lists changed outside the device: the next GPU frame must
    // upload them instead of continuing from its own copies.
    gpuParticlesCurrent = false;
    gpuWhitewaterCurrent = false;
}

}  // namespace df
