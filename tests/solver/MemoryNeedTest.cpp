// The liquid a run starts with, and what its sources add as they keep
// emitting, as the memory check estimates them before anything is
// allocated, against what the solver's first substep, its container fill or
// its frames really make of the same sources; and inputs that are not a
// number.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "solver/LiquidSolver.h"
#include "solver/MemoryNeed.h"
#include "solver/MemorySizeText.h"
#include "tests/solver/SceneFixtures.h"

namespace df {
namespace {

using testing::BoxSource;
using testing::CubeMesh;
using testing::MakeSolver;
using testing::SphereSource;

// Settings of a domain of the given size in 1-unit cells, the rest at their
// defaults.
SolverSettings DomainOf(float sizeX, float sizeY, float sizeZ) {
    SolverSettings settings;
    settings.sizeX = sizeX;
    settings.sizeY = sizeY;
    settings.sizeZ = sizeZ;
    settings.cellSize = 1.0f;
    return settings;
}

struct FillCase {
    const char* name;
    EmitterDesc source;
};

void PrintTo(const FillCase& c, std::ostream* os) {
    *os << c.name;
}

EmitterDesc MeshSource(Vec3 lo, Vec3 hi) {
    EmitterDesc e = BoxSource((lo + hi) * 0.5f, (hi - lo) * 0.5f);
    e.mesh = true;
    e.triangles = CubeMesh(lo, hi);
    return e;
}

const FillCase kFills[] = {
    {"BoxInside", BoxSource(Vec3(0, 0, 10), Vec3(6, 5, 4))},
    {"SphereInside", SphereSource(Vec3(2, -3, 12), 7.0f)},
    {"BoxThroughTheWallAndFloor", BoxSource(Vec3(-18, 0, 2), Vec3(8, 6, 6))},
    {"HalfFlowShrinksTheBox", BoxSource(Vec3(0, 0, 10), Vec3(6, 6, 6), 0.5f)},
    {"MeshInside", MeshSource(Vec3(-5, -5, 4), Vec3(5, 4, 11))},
};

class FirstFillEstimate : public ::testing::TestWithParam<FillCase> {};

// Within an eighth of what the first substep emits into the empty domain: the
// estimate fills the shape one particle per half-cell, as the emission does
// (a half flow also thins the box's candidates, so the estimate stays above).
TEST_P(FirstFillEstimate, IsCloseToWhatTheFirstSubstepEmits) {
    auto solver = MakeSolver(40, 30, 24);
    const std::vector<EmitterDesc> sources = {GetParam().source};
    const double estimate =
        double(EstimateFirstFillParticles(solver->settings, sources, {}, false));
    solver->EmitSourceParticles(sources, 1.0f / 300.0f, 1.0f);
    const double emitted = double(solver->particles.size());
    ASSERT_GT(emitted, 100.0);
    EXPECT_GE(estimate, 0.875 * emitted) << "estimate " << estimate << ", emitted " << emitted;
    const double above = GetParam().source.flow < 1.0f ? 1.0 / 0.675 : 1.0;
    EXPECT_LE(estimate, 1.125 * above * emitted)
        << "estimate " << estimate << ", emitted " << emitted;
}

INSTANTIATE_TEST_SUITE_P(Sources, FirstFillEstimate, ::testing::ValuesIn(kFills),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FirstFillEstimate, OnlySourcesThatFlowCount) {
    auto solver = MakeSolver(40, 30, 24);
    const std::vector<EmitterDesc> off = {BoxSource(Vec3(0, 0, 10), Vec3(6, 5, 4), 0.001f)};
    EXPECT_EQ(EstimateFirstFillParticles(solver->settings, off, {}, false), 0u);
    const std::vector<EmitterDesc> outside = {BoxSource(Vec3(0, 0, 60), Vec3(6, 5, 4))};
    EXPECT_EQ(EstimateFirstFillParticles(solver->settings, outside, {}, false), 0u);
}

// A container counts its box to its fill: never below what the fill makes.
TEST(FirstFillEstimate, CoversAContainersFill) {
    auto solver = MakeSolver(40, 30, 30);
    ContainerDesc cup;
    cup.triangles = CubeMesh(Vec3(-8, -8, 1), Vec3(8, 8, 17), true);
    cup.fill = 0.5f;
    ContainerFillResult result;
    solver->FillContainer(result, cup, Vec3(0, 0, 1));
    ASSERT_GT(result.particles, 1000u);
    const uint64_t estimate = EstimateFirstFillParticles(solver->settings, {}, {cup}, false);
    EXPECT_GE(estimate, result.particles);
    EXPECT_LE(estimate, 2 * result.particles);
}

// The ocean's band is six cells deep over the whole floor, eight particles a
// cell; however large the sources, no estimate passes the particle cap.
TEST(FirstFillEstimate, CountsTheOceanBandAndStopsAtTheCap) {
    SolverSettings settings = DomainOf(40.0f, 30.0f, 24.0f);
    EXPECT_EQ(EstimateFirstFillParticles(settings, {}, {}, true), 8u * 40 * 30 * 6);
    settings.sizeX = settings.sizeY = 2000.0f;
    settings.sizeZ = 200.0f;
    const std::vector<EmitterDesc> block = {BoxSource(Vec3(0, 0, 100), Vec3(1000, 1000, 100))};
    EXPECT_EQ(EstimateFirstFillParticles(settings, block, {}, false), kMaxParticles);
}

struct EmittingCase {
    const char* name;
    EmitterDesc source;
};

void PrintTo(const EmittingCase& c, std::ostream* os) {
    *os << c.name;
}

const EmittingCase kEmitting[] = {
    {"SphereJetSideways", SphereSource(Vec3(-14, 0, 14), 3.0f, 1.0f, Vec3(150, 0, 0))},
    {"BoxFallingFromRest", BoxSource(Vec3(0, 0, 16), Vec3(3, 3, 2))},
    {"HalfFlowJetDownwards", SphereSource(Vec3(0, 0, 18), 3.0f, 0.5f, Vec3(0, 0, -100))},
};

class EmissionEstimate : public ::testing::TestWithParam<EmittingCase> {};

// A source that keeps flowing for 20 frames: the first fill and what the
// source adds frame by frame at its estimated rate come within a fifth of
// the particles the solver holds after those frames (0.8 to 1.25 times).
TEST_P(EmissionEstimate, FollowsWhatTheSolverHoldsAfterItsFrames) {
    SolverSettings settings;
    settings.substeps = 4;
    settings.pressureIters = 20;
    settings.whitewaterOn = false;
    auto solver = MakeSolver(40, 30, 24, 1.0f, settings);
    const std::vector<EmitterDesc> sources = {GetParam().source};
    constexpr int kFrames = 20;
    const double frameSeconds = 1.0 / double(solver->settings.frameRate);
    double estimate = double(EstimateFirstFillParticles(solver->settings, sources, {}, false));
    for (int frame = 0; frame < kFrames; ++frame) {
        estimate +=
            EstimateEmissionRate(solver->settings, sources[0], (frame + 0.5) * frameSeconds) *
            frameSeconds;
        solver->StepFrame(sources, {}, ForceFunctor(), nullptr, nullptr);
    }
    const double held = double(solver->particles.size());
    const double first = double(EstimateFirstFillParticles(solver->settings, sources, {}, false));
    ASSERT_GT(held, 2.0 * first) << "the source must keep emitting for the case to mean anything";
    EXPECT_GE(estimate, 0.8 * held) << "estimate " << estimate << ", held " << held;
    EXPECT_LE(estimate, 1.25 * held) << "estimate " << estimate << ", held " << held;
}

INSTANTIATE_TEST_SUITE_P(Sources, EmissionEstimate, ::testing::ValuesIn(kEmitting),
                         [](const auto& info) { return std::string(info.param.name); });

// A source that has not flowed yet adds only what its own velocity carries
// out; a source that is off adds nothing.
TEST(EmissionEstimate, ALiquidAtRestOnlyStartsToFall) {
    const SolverSettings settings = DomainOf(40.0f, 30.0f, 24.0f);
    const EmitterDesc box = BoxSource(Vec3(0, 0, 16), Vec3(3, 3, 2));
    EXPECT_EQ(EstimateEmissionRate(settings, box, 0.0), 0.0);
    EXPECT_GT(EstimateEmissionRate(settings, box, 1.0), EstimateEmissionRate(settings, box, 0.01));
    EXPECT_EQ(EstimateEmissionRate(settings, BoxSource(Vec3(0, 0, 16), Vec3(3, 3, 2), 0.001f), 1.0),
              0.0);
}

struct NotANumberCase {
    const char* name;
    EmitterDesc source;
    float containerFill;
};

void PrintTo(const NotANumberCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

const NotANumberCase kNotANumber[] = {
    {"ContainerFill", BoxSource(Vec3(0, 0, 10), Vec3(3, 3, 3), 0.0f), kNaN},
    {"SourceVelocity", BoxSource(Vec3(0, 0, 10), Vec3(3, 3, 3), 1.0f, Vec3(kNaN, 0, 0)), 0.5f},
    {"SourceSize", BoxSource(Vec3(0, 0, 10), Vec3(kNaN, 3, 3)), 0.5f},
    {"SourceCentre", BoxSource(Vec3(0, kNaN, 10), Vec3(3, 3, 3)), 0.5f},
    {"SourceFlow", BoxSource(Vec3(0, 0, 10), Vec3(3, 3, 3), kNaN), 0.5f},
};

class NotANumberEstimate : public ::testing::TestWithParam<NotANumberCase> {};

// An input that is not a number is counted as the solver takes it, or as
// the most the grid holds, never as nothing: the estimate never falls below
// the grid's own bytes.
TEST_P(NotANumberEstimate, NeverCountsAsNothing) {
    const SolverSettings settings = DomainOf(40.0f, 30.0f, 30.0f);
    ContainerDesc cup;
    cup.triangles = CubeMesh(Vec3(-8, -8, 1), Vec3(8, 8, 17), true);
    cup.fill = GetParam().containerFill;
    const std::vector<EmitterDesc> sources = {GetParam().source};
    const uint64_t grid = EstimateSolverHostBytes(settings, 0, true);
    ASSERT_GT(grid, 0u);
    const uint64_t firstFill = EstimateFirstFillParticles(settings, sources, {cup}, false);
    EXPECT_LE(firstFill, RunParticleCap(settings));
    EXPECT_GE(EstimateSolverHostBytes(settings, firstFill, true), grid);
    const double added = EstimateEmissionRate(settings, sources[0], 1.0);
    const uint64_t most = CappedRunParticles(settings, double(firstFill) + added);
    EXPECT_GE(most, firstFill);
    EXPECT_LE(most, RunParticleCap(settings));
    EXPECT_GE(EstimateSolverHostBytes(settings, most, true), grid);
}

INSTANTIATE_TEST_SUITE_P(Inputs, NotANumberEstimate, ::testing::ValuesIn(kNotANumber),
                         [](const auto& info) { return std::string(info.param.name); });

// A run of `frames` frames of a thirtieth of a second whose start frame
// fills `source` once: it is off in every later frame.
CapturedRun FilledOnce(const EmitterDesc& source, int frames) {
    CapturedRun run;
    EmitterDesc off = source;
    off.flow = 0.0f;
    for (int f = 0; f < frames; ++f)
        run.frames.push_back(CapturedFrame{1.0 / 30.0, {f == 0 ? source : off}});
    return run;
}

// A pool filled at rest over the whole floor (60 x 60 cells, 6 deep) keeps
// the surface of its box: over and under it and along the walls, four
// vertices a cell face at the mesher's half cells, however long it runs.
TEST(SurfaceEstimate, ALiquidAtRestKeepsTheSurfaceOfItsPool) {
    const SolverSettings settings = DomainOf(60.0f, 60.0f, 20.0f);
    const RunLiquid liquid =
        EstimateRunLiquid(settings, FilledOnce(MeshSource(Vec3(-30, -30, 0), Vec3(30, 30, 6)), 30));
    ASSERT_TRUE(liquid.vertices.has_value());
    const double box = 4.0 * (2.0 * 60 * 60 + 4.0 * 60 * 6);
    EXPECT_GT(double(*liquid.vertices), 0.8 * box) << *liquid.vertices;
    EXPECT_LT(double(*liquid.vertices), 1.2 * box) << *liquid.vertices;
}

// A sphere dropped from 35 cells into a tank whose floor it could cover
// only a fraction of a cell deep spreads into a sheet that breaks into
// drops: its surface comes near the most its particles make as drops (3.4
// vertices a particle; the splash of bench/host/run_memory reaches it),
// where a pool of it two cells deep would have half.
TEST(SurfaceEstimate, ASplashFarAboveItsPoolBreaksIntoDrops) {
    const SolverSettings settings = DomainOf(100.0f, 100.0f, 50.0f);
    const RunLiquid liquid =
        EstimateRunLiquid(settings, FilledOnce(SphereSource(Vec3(0, 0, 35), 10.6f), 31));
    ASSERT_TRUE(liquid.vertices.has_value());
    EXPECT_GE(double(*liquid.vertices), 3.0 * double(liquid.most)) << *liquid.vertices;
    EXPECT_LE(double(*liquid.vertices), 3.4 * double(liquid.most)) << *liquid.vertices;
}

// Every message names a size by one rule: whole kilobytes below a megabyte,
// one decimal below ten megabytes, whole megabytes below a gigabyte.
TEST(MemorySizeText, ChangesUnitAndPrecisionAtEachStep) {
    const struct {
        uint64_t bytes;
        const char* text;
    } cases[] = {{0, "0 kB"},           {400000, "400 kB"},    {999499, "999 kB"},
                 {1000000, "1.0 MB"},   {2500000, "2.5 MB"},   {9999999, "10.0 MB"},
                 {10000000, "10 MB"},   {850000000, "850 MB"}, {1000000000, "1.0 GB"},
                 {6400000000, "6.4 GB"}};
    for (const auto& c : cases) {
        EXPECT_EQ(MemorySizeText(c.bytes), c.text) << c.bytes;
        EXPECT_EQ(WideMemorySizeText(c.bytes), std::wstring(c.text, c.text + std::strlen(c.text)));
    }
}

}  // namespace
}  // namespace df
