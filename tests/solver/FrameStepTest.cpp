#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>

#include "solver/LiquidSolver.h"
#include "solver/ThreadPool.h"
#include "tests/solver/SceneFixtures.h"

namespace df {
namespace {

using testing::BoxSource;
using testing::SphereSource;

// A closed 16 x 8 x 8 box with few substeps and sweeps: light enough for
// the sanitizers, busy enough to exercise every stage.
SolverSettings SmallScene() {
    SolverSettings settings;
    settings.sizeX = 16.0f;
    settings.sizeY = 8.0f;
    settings.sizeZ = 8.0f;
    settings.cellSize = 1.0f;
    settings.substeps = 3;
    settings.pressureIters = 30;
    settings.useGpu = false;
    settings.whitewaterOn = false;
    settings.colourMix = 0.5f;
    return settings;
}

std::unique_ptr<LiquidSolver> MakeScene(const SolverSettings& settings = SmallScene()) {
    auto solver = std::make_unique<LiquidSolver>();
    EXPECT_TRUE(solver->Init(settings));
    return solver;
}

// Frame 0: a block of red liquid at one end (a dam break); every frame: a
// blue sphere source moving along x.
std::vector<EmitterDesc> SceneSources(int frame) {
    std::vector<EmitterDesc> sources;
    EmitterDesc sphere = SphereSource(Vec3(-4.0f + float(frame), 0, 5), 1.5f, 1.0f, Vec3(20, 0, 0));
    sphere.r = 0;
    sphere.g = 0;
    sphere.liquidId = 1;
    if (frame > 0) {
        sphere.prevCentre = Vec3(-5.0f + float(frame), 0, 5);
        sphere.hasPrev = true;
    }
    sources.push_back(sphere);
    if (frame == 0) {
        EmitterDesc block = BoxSource(Vec3(-5, 0, 3), Vec3(3, 4, 3));
        block.g = 0;
        block.b = 0;
        sources.push_back(block);
    }
    return sources;
}

void RunFrames(LiquidSolver& solver, int frames) {
    for (int frame = 0; frame < frames; ++frame) {
        solver.StepFrame(SceneSources(frame), {}, ForceFunctor(), nullptr, nullptr);
    }
}

bool SameBytes(const std::vector<Particle>& a, const std::vector<Particle>& b) {
    return a.size() == b.size() &&
           std::memcmp(a.data(), b.data(), a.size() * sizeof(Particle)) == 0;
}

// A stand-in for the device frame step, recording what the solver handed it.
struct FakeGpuFrame {
    static inline bool succeed = false;
    // A failure late in the frame: every substep's emission has run.
    static inline bool emitBeforeFailing = false;
    static inline int calls = 0;
    static inline StepParams params;
    static inline std::vector<PinVolume> pins;
    static inline size_t pathDescs = 0;
    static inline size_t pathSegs = 0;
    static inline std::vector<Particle> firstCandidates;
    static inline int32_t firstLimit = 0;
    // The frame's emission, or its ocean scroll's fill, reached the device's
    // particle cap.
    static inline bool emissionCapped = false;
    static inline bool fillCapped = false;

    static bool Step(GpuBackend** holder, const StepParams& p, std::vector<Particle>&,
                     std::vector<WhitewaterParticle>&, const std::vector<ColliderTri>&,
                     const std::vector<PathFollowDesc>& descs,
                     const std::vector<PathFollowSeg>& segs, std::vector<float>&,
                     std::vector<float>&, std::vector<float>&, std::vector<uint8_t>&,
                     std::vector<float>&, const EmissionCallback& emit, GpuStepStats* stats) {
        ++calls;
        params = p;
        pins = p.pinVolumes != nullptr ? *p.pinVolumes : std::vector<PinVolume>();
        pathDescs = descs.size();
        pathSegs = segs.size();
        if (!succeed) {
            for (int32_t substep = 0; emitBeforeFailing && substep < p.substeps; ++substep) {
                std::vector<Particle> candidates;
                int32_t limit = 4;
                emit(substep, candidates, limit);
            }
            // The backend fails and is answered as absent for the rest of the
            // frame, so the CPU substeps never reach for a device.
            *holder = nullptr;
            return false;
        }
        firstLimit = 4;
        emit(0, firstCandidates, firstLimit);
        stats->setupMs = 1.0;
        stats->particleToGridMs = 2.0;
        stats->pressureMs = 3.0;
        stats->advectionMs = 4.0;
        stats->emissionMs = 5.0;
        stats->whitewaterMs = 6.0;
        stats->downloadMs = 7.0;
        stats->activeTiles = 11;
        stats->totalTiles = 12;
        stats->listCapacity = 13;
        stats->emissionCapped = emissionCapped;
        stats->fillCapped = fillCapped;
        return true;
    }
};

unsigned char gSentinel;

// Makes the solver believe it has an active backend whose frames go to the fake.
void ArmFakeGpu(LiquidSolver& solver, bool succeed) {
    if (!solver.gpuBackendSlot) {
        solver.gpuBackendSlot = std::make_unique<GpuBackend*>(nullptr);
    }
    *solver.gpuBackendSlot = reinterpret_cast<GpuBackend*>(&gSentinel);
    solver.gpuActive = true;
    solver.gpuFrameStep = &FakeGpuFrame::Step;
    FakeGpuFrame::succeed = succeed;
    FakeGpuFrame::calls = 0;
}

void DisarmFakeGpu(LiquidSolver& solver) {
    if (solver.gpuBackendSlot) {
        *solver.gpuBackendSlot = nullptr;
    }
}

TEST(FrameStep, FrameAndSubstepLengthsNeverDivideByZero) {
    struct Case {
        float frameRate;
        int32_t substeps;
        float turbulenceRate;
        float expectedTime;
        int64_t expectedSubsteps;
    };
    const Case cases[] = {
        {0.0f, 0, 1.0f, 1.0f, 1},  // frame time 1 s, one substep
        {-5.0f, -2, 2.0f, 2.0f, 1},
        {30.0f, 4, 3.0f, 0.1f, 4},
        {30.0f, 4, -1.0f, 0.0f, 4},  // a negative rate counts as 0
    };
    for (const Case& c : cases) {
        SolverSettings settings = SmallScene();
        settings.frameRate = c.frameRate;
        settings.substeps = c.substeps;
        settings.turbulenceRate = c.turbulenceRate;
        auto solver = MakeScene(settings);
        solver->StepFrame({}, {}, ForceFunctor(), nullptr, nullptr);
        EXPECT_FLOAT_EQ(solver->turbulenceTime, c.expectedTime) << c.frameRate;
        EXPECT_EQ(solver->cpuStageTimes.substeps, c.expectedSubsteps) << c.frameRate;
        EXPECT_EQ(solver->cpuStageTimes.frames, 1);
    }
}

// Highest x and mean z of the block's liquid (id 0).
std::pair<float, float> BlockFrontAndHeight(const LiquidSolver& solver) {
    float front = -1e9f;
    double height = 0.0;
    int count = 0;
    for (const Particle& p : solver.particles) {
        if (p.liquidId == 0) {
            front = std::max(front, p.position.x);
            height += p.position.z;
            ++count;
        }
    }
    return {front, float(height / std::max(count, 1))};
}

TEST(FrameStep, DamBreakFallsAndStaysInTheBox) {
    auto solver = MakeScene();
    RunFrames(*solver, 1);
    const auto [startFront, startHeight] = BlockFrontAndHeight(*solver);
    for (int frame = 1; frame < 6; ++frame) {
        solver->StepFrame(frame == 1 ? SceneSources(frame) : std::vector<EmitterDesc>(), {},
                          ForceFunctor(), nullptr, nullptr);
    }
    const auto [front, height] = BlockFrontAndHeight(*solver);
    // The column collapses: its front runs along the floor and its mass sinks.
    EXPECT_GT(front, startFront + 2.0f);
    EXPECT_LT(height, startHeight);
    ASSERT_GT(solver->particles.size(), 1000u);
    EXPECT_EQ(solver->sleepCounters.size(), solver->particles.size());
    bool mixed = false;
    for (const Particle& p : solver->particles) {
        ASSERT_TRUE(IsFinite(p.position));
        ASSERT_TRUE(IsFinite(p.velocity));
        EXPECT_GE(p.position.x, -8.0f);
        EXPECT_LE(p.position.x, 8.0f);
        EXPECT_GE(p.position.z, 0.0f);
        mixed = mixed || (p.r != 0 && p.r != 65535);
    }
    // Red and blue meet: some particles carry a blend.
    EXPECT_TRUE(mixed);
}

TEST(FrameStep, RunsAreByteIdenticalOnOneThreadAndOnThePool) {
    ThreadPool single(1);
    std::vector<Particle> reference;
    for (ThreadPool* pool :
         {&single, &single, static_cast<ThreadPool*>(nullptr), static_cast<ThreadPool*>(nullptr)}) {
        auto solver = MakeScene();
        solver->workerPool = pool;
        RunFrames(*solver, 4);
        if (reference.empty()) {
            reference = solver->particles;
            ASSERT_FALSE(reference.empty());
            continue;
        }
        EXPECT_TRUE(SameBytes(solver->particles, reference))
            << (pool != nullptr ? "one thread" : "pool");
    }
}

TEST(FrameStep, TheFunctorActsOnEveryParticleAfterEachSubstepsEmission) {
    auto solver = MakeScene();
    std::atomic<int64_t> calls{0};
    const ForceFunctor count = [&](const Vec3&, const Vec3&, int) {
        ++calls;
        return Vec3();
    };
    solver->StepFrame(SceneSources(0), {}, count, nullptr, nullptr);
    solver->StepFrame(SceneSources(1), {}, count, nullptr, nullptr);
    EXPECT_GT(calls.load(), 0);
    EXPECT_EQ(calls.load(), solver->cpuStageTimes.particleSubsteps);
    EXPECT_EQ(solver->frameForce, nullptr);  // nothing dangles after the frame
}

TEST(FrameStep, AFailedGpuFrameRunsTheSameFrameOnTheCpu) {
    auto cpu = MakeScene();
    auto gpu = MakeScene();
    for (int frame = 0; frame < 3; ++frame) {
        cpu->StepFrame(SceneSources(frame), {}, ForceFunctor(), nullptr, nullptr);
        ArmFakeGpu(*gpu, false);
        gpu->gpuParticlesCurrent = true;
        gpu->gpuWhitewaterCurrent = true;
        gpu->StepFrame(SceneSources(frame), {}, ForceFunctor(), nullptr, nullptr);
        EXPECT_EQ(FakeGpuFrame::calls, 1) << frame;
        EXPECT_TRUE(gpu->gpuActive);
        // The CPU changed the host lists: the next GPU frame must upload them.
        EXPECT_FALSE(gpu->gpuParticlesCurrent);
        EXPECT_FALSE(gpu->gpuWhitewaterCurrent);
        EXPECT_TRUE(SameBytes(gpu->particles, cpu->particles)) << frame;
        EXPECT_EQ(gpu->rngState, cpu->rngState);
    }
    EXPECT_EQ(gpu->gpuColliderMs, 0.0);
    DisarmFakeGpu(*gpu);
}

TEST(FrameStep, AFrameTheDeviceGivesUpOnAfterEmittingRunsTheSameFrameOnTheCpu) {
    // Plain sources draw jitter from the solver's generator; viscous jets
    // carry an accumulator from frame to frame.
    for (const float viscosity : {0.0f, 1.0f}) {
        SolverSettings settings = SmallScene();
        settings.viscosity = viscosity;
        auto cpu = MakeScene(settings);
        auto gpu = MakeScene(settings);
        for (int frame = 0; frame < 3; ++frame) {
            cpu->StepFrame(SceneSources(frame), {}, ForceFunctor(), nullptr, nullptr);
            ArmFakeGpu(*gpu, false);
            FakeGpuFrame::emitBeforeFailing = true;
            gpu->StepFrame(SceneSources(frame), {}, ForceFunctor(), nullptr, nullptr);
            FakeGpuFrame::emitBeforeFailing = false;
            EXPECT_EQ(FakeGpuFrame::calls, 1) << frame;
            EXPECT_TRUE(SameBytes(gpu->particles, cpu->particles)) << viscosity << " " << frame;
            EXPECT_EQ(gpu->rngState, cpu->rngState) << viscosity << " " << frame;
            EXPECT_EQ(gpu->emitAccum, cpu->emitAccum) << viscosity << " " << frame;
        }
        DisarmFakeGpu(*gpu);
    }
}

TEST(FrameStep, AFailedGpuFrameKeepsItsWhitewaterDraw) {
    SolverSettings settings = SmallScene();
    settings.whitewaterOn = true;
    auto cpu = MakeScene(settings);
    auto gpu = MakeScene(settings);
    ArmFakeGpu(*gpu, false);
    cpu->StepFrame({}, {}, ForceFunctor(), nullptr, nullptr);
    gpu->StepFrame({}, {}, ForceFunctor(), nullptr, nullptr);
    // One xorshift step ahead for the whitewater phase, and one emission count.
    LiquidSolver reference;
    reference.rngState = cpu->rngState;
    reference.NextRandom();
    EXPECT_EQ(gpu->rngState, reference.rngState);
    EXPECT_EQ(gpu->emitCounter, cpu->emitCounter + 1);
    DisarmFakeGpu(*gpu);
}

// The run's summary reports the CPU frame's whitewater stages from these
// totals; they are the parts of the stage time the benchmarks print.
TEST(FrameStep, TheCpuFrameTimesItsWhitewaterStages) {
    SolverSettings settings = SmallScene();
    settings.whitewaterOn = true;
    auto solver = MakeScene(settings);
    // A plate across the tank for the liquid to land on.
    const std::vector<ColliderTri> plate = {
        ColliderTri{Vec3(-8, -4, 1), Vec3(8, -4, 1), Vec3(8, 4, 1), Vec3()},
        ColliderTri{Vec3(-8, -4, 1), Vec3(8, 4, 1), Vec3(-8, 4, 1), Vec3()}};
    for (int frame = 0; frame < 2; ++frame)
        solver->StepFrame(SceneSources(frame), plate, ForceFunctor(), nullptr, nullptr);

    EXPECT_GT(solver->cpuWhitewaterBinningMs, 0.0);
    EXPECT_GT(solver->cpuWhitewaterAdvectionMs, 0.0);
    EXPECT_GT(solver->cpuWhitewaterEmissionMs, 0.0);
    const double parts = solver->cpuWhitewaterBinningMs + solver->cpuWhitewaterAdvectionMs +
                         solver->cpuWhitewaterEmissionMs;
    EXPECT_NEAR(solver->cpuStageTimes.whitewater, parts, 1e-9 * parts);
    EXPECT_EQ(solver->gpuWhitewaterMs, 0.0);
}

TEST(FrameStep, SuccessfulGpuFrameGetsItsParametersAndAddsItsTimes) {
    SolverSettings settings = SmallScene();
    settings.frameRate = 25.0f;
    settings.substeps = 5;
    settings.viscosity = 0.5f;
    settings.whitewaterOn = true;
    settings.turbulenceStrength = 0.02f;
    settings.turbulenceRate = 2.0f;
    settings.colourMix = 1.0f;
    auto solver = MakeScene(settings);
    ArmFakeGpu(*solver, true);
    solver->gpuParticlesCurrent = true;
    solver->gpuWhitewaterCurrent = false;
    solver->turbulenceTime = 0.5f;

    EmitterDesc still = BoxSource(Vec3(0, 0, 4), Vec3(1, 2, 3), 0.0005f);
    EmitterDesc moving = SphereSource(Vec3(2, 0, 4), 1.0f);
    moving.prevCentre = Vec3(1, 0, 4);
    moving.hasPrev = true;
    EmitterDesc mesh = BoxSource(Vec3(0, 0, 4), Vec3(1, 1, 1));
    mesh.mesh = true;
    EmitterDesc off = BoxSource(Vec3(0, 0, 4), Vec3(1, 1, 1), 0.0f);
    const std::vector<PathFollowDesc> descs(1);
    const std::vector<PathFollowSeg> noSegs;
    const uint32_t rngBefore = solver->rngState;
    solver->StepFrame({still, moving, mesh, off}, {}, ForceFunctor(), &descs, &noSegs);

    ASSERT_EQ(FakeGpuFrame::calls, 1);
    const StepParams& p = FakeGpuFrame::params;
    EXPECT_EQ(p.substeps, 5);
    EXPECT_FLOAT_EQ(p.frameDt, 0.04f);
    EXPECT_FLOAT_EQ(p.dt, 0.008f);
    EXPECT_FLOAT_EQ(p.gravity, 981.0f);
    EXPECT_FLOAT_EQ(p.turbulenceStrength, 2.0f);
    EXPECT_FLOAT_EQ(p.turbulenceTime, 0.5f);
    EXPECT_FLOAT_EQ(p.turbulenceRate, 2.0f);
    EXPECT_FLOAT_EQ(solver->turbulenceTime, 0.58f);
    EXPECT_FLOAT_EQ(p.colourMixStrength, 1.0f - std::exp(-0.24f));
    EXPECT_FALSE(p.downloadGrids);
    EXPECT_FALSE(p.reuploadParticles);
    EXPECT_TRUE(p.reuploadWhitewater);
    EXPECT_EQ(p.pressureIters, 30);
    EXPECT_EQ(p.oceanCoupling.depthCells, 6);
    EXPECT_FALSE(p.oceanCoupling.enabled);
    EXPECT_EQ(p.forceFieldCur, nullptr);
    // Whitewater on: one draw for the phase, one emission count.
    LiquidSolver reference;
    reference.rngState = rngBefore;
    const uint32_t draw = reference.NextRandom();
    EXPECT_EQ(p.whitewaterPhase, uint64_t(4.0f * float(draw & 0xFFFFFF) / 16777216.0f));
    EXPECT_EQ(p.frameCounter, 1);
    EXPECT_EQ(solver->emitCounter, 1);
    // Descriptors without segments are no path records.
    EXPECT_EQ(FakeGpuFrame::pathDescs, 0u);
    EXPECT_EQ(FakeGpuFrame::pathSegs, 0u);
    // Pin volumes: the tiny flow counts, the mesh and the closed source do not.
    ASSERT_EQ(FakeGpuFrame::pins.size(), 2u);
    EXPECT_EQ(FakeGpuFrame::pins[0].displacement, Vec3());
    EXPECT_EQ(FakeGpuFrame::pins[0].sphere, 0);
    EXPECT_EQ(FakeGpuFrame::pins[1].sphere, 1);
    EXPECT_EQ(FakeGpuFrame::pins[1].displacement, Vec3(1, 0, 0));
    EXPECT_FLOAT_EQ(FakeGpuFrame::pins[1].velocity.x, 25.0f);
    // The emission callback builds the first substep's candidates.
    EXPECT_EQ(FakeGpuFrame::firstLimit, 11);
    // Success: flags set, times added, no CPU substep.
    EXPECT_TRUE(solver->gpuParticlesCurrent);
    EXPECT_TRUE(solver->gpuWhitewaterCurrent);
    EXPECT_EQ(solver->cpuStageTimes.substeps, 0);
    EXPECT_EQ(solver->gpuColliderMs, 1.0);
    EXPECT_EQ(solver->gpuEmissionMs, 5.0);
    EXPECT_EQ(solver->gpuWhitewaterMs, 6.0);
    EXPECT_EQ(solver->gpuDownloadMs, 7.0);
    EXPECT_EQ(solver->lastActiveTiles, 11u);
    EXPECT_EQ(solver->lastTotalTiles, 12);
    EXPECT_EQ(solver->lastListCapacity, 13u);
    EXPECT_FALSE(solver->particleCapStops.Any());

    // Viscosity just below 0.5: no pin volumes; whitewater off: no draw. The
    // device's cap cut this frame's emission, which the solver counts.
    solver->settings.viscosity = 0.49f;
    solver->settings.whitewaterOn = false;
    solver->oceanCoupling.enabled = true;
    FakeGpuFrame::emissionCapped = true;
    FakeGpuFrame::fillCapped = true;
    solver->StepFrame({still, moving}, {}, ForceFunctor(), nullptr, nullptr);
    FakeGpuFrame::emissionCapped = false;
    FakeGpuFrame::fillCapped = false;
    EXPECT_EQ(solver->particleCapStops.emission, 1u);
    EXPECT_EQ(solver->particleCapStops.fills, 1u);
    EXPECT_EQ(FakeGpuFrame::params.pinVolumes, nullptr);
    EXPECT_EQ(FakeGpuFrame::params.whitewaterPhase, 0u);
    EXPECT_EQ(FakeGpuFrame::params.frameCounter, 0);
    EXPECT_FLOAT_EQ(FakeGpuFrame::params.turbulenceStrength, 0.0f);  // ocean-coupled
    EXPECT_EQ(solver->emitCounter, 1);
    DisarmFakeGpu(*solver);
}

}  // namespace
}  // namespace df
