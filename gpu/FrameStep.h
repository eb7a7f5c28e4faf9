#pragma once

// The stages of one GPU frame step (gpu/GpuStepFrame.cpp runs them in
// order): the set-up that brings the host's lists to the device and derives
// the frame's constants, the ocean scroll, the substeps, and the frame end
// that compacts, emits whitewater, mixes colours and downloads. Every stage
// answers false on a failure the frame cannot survive; the host lists are
// written only by the caller, after the last synchronisation.

#include <chrono>
#include <cstdint>
#include <vector>

#include "gpu/Advection.h"
#include "gpu/FrameStepRules.h"
#include "gpu/GpuBackend.h"
#include "gpu/OceanCoupling.h"
#include "gpu/ParticleForces.h"
#include "gpu/Turbulence.h"
#include "gpu/Whitewater.h"
#include "solver/GpuBackendApi.h"

namespace df {

// The host lists and callbacks one frame works on.
struct FrameLists {
    const std::vector<Particle>& particles;
    const std::vector<WhitewaterParticle>& whitewater;
    const std::vector<ColliderTri>& colliders;
    const std::vector<PathFollowDesc>& pathDescs;
    const std::vector<PathFollowSeg>& pathSegs;
    const EmissionCallback& emit;
};

// What the set-up derives for the substeps and the frame end.
struct FrameState {
    using Clock = std::chrono::steady_clock;

    int32_t substepCount = 1;  // n, the divisor of the substep fractions
    ClosedSides sides;
    AdvectionDomain particleBounds;  // the wall limits of liquid particles
    WhitewaterBox whitewaterBox;
    OceanPlacement ocean;
    bool oceanUsable = false;
    OceanColliders oceanColliders;
    bool collidersMoving = false;
    float maxColliderStep = 0.0f;
    bool colliderAware = false;
    bool pathFollowOn = false;
    bool forceFieldOn = false;
    ForceFieldLattice forceLattice;
    Vec3 gravityDirection{0.0f, 0.0f, -1.0f};
    Vec3 gravityStep;
    float flipFactor = 0.0f;
    bool viscOn = false;
    float viscAlpha = 0.0f;
    int32_t jacobiIters = 0;
    bool viscous = false;
    bool pinsOn = false;
    bool pinsMoving = false;
    int32_t pinCount = 0;
    bool tensionOn = false;
    bool turbOn = false;
    turb::Params turbParams;
    int32_t sleepLimit = 0;
    float substepDamping = 0.0f;
    int32_t pressureIterations = 0;
    bool advectWithGrid = false;
    bool timingOn = false;
    // The particle cap cut a substep's emission, or the ocean scroll's fill.
    bool emissionCapped = false;
    bool fillCapped = false;

    // Host list of one substep's emitted particles, kept for the frame.
    std::vector<Particle> emitted;
    // The frame's colliders moved back to a substep's time.
    std::vector<ColliderTri> movedColliders;

    Clock::time_point start;
    Clock::time_point downloadStart;
};

// Milliseconds since `from`.
double MillisecondsSince(FrameState::Clock::time_point from);

// Set-up steps up to the particle upload and the colliders (false: the frame fails).
bool SetUpFrame(GpuBackend& b, const StepParams& params, const FrameLists& lists,
                FrameState& frame);

// Set-up step after the scroll: the frame's constants, viscosity arrays,
// pins, surface tension, turbulence and the dead counter.
bool PrepareSubsteps(GpuBackend& b, const StepParams& params, FrameState& frame,
                     GpuStepStats* stats);

// Scrolls an ocean-coupled domain by the frame's whole-cell shift.
bool ScrollOcean(GpuBackend& b, const StepParams& params, FrameState& frame);

// Substep i of the frame.
bool RunSubstep(GpuBackend& b, const StepParams& params, const FrameLists& lists, FrameState& frame,
                int32_t i);

// Frame end up to the final synchronisation; the results are in the
// scratch lists of the backend.
bool FinishFrame(GpuBackend& b, const StepParams& params, FrameState& frame,
                 std::vector<Particle>& particlesOut,
                 std::vector<WhitewaterParticle>& whitewaterOut, GpuStepStats* stats);

// After the final synchronisation: the download time, tile counts and the
// event timings of the first substeps.
void CollectFrameStatistics(GpuBackend& b, const StepParams& params, const FrameState& frame,
                            GpuStepStats& stats);

// Reads one device counter back (synchronising the stream).
bool ReadCounter(GpuBackend& b, const int32_t* device, int32_t& value);

// A call whose failure the frame survives (event records, the statistics'
// copy, the scroll's copies and fills): its error is read at once, so that
// the next launch check does not take it for a refused launch. Every launch
// of the frame is checked where it is made, so no other error is pending.
void Tolerate(bool succeeded);
void Tolerate(cudaError_t result);

}  // namespace df
