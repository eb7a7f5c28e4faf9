// The liquid a run starts with, as the memory check estimates it before
// anything is allocated, against what the solver's first substep, or its
// container fill, really makes of the same sources.

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "solver/LiquidSolver.h"
#include "solver/MemoryNeed.h"
#include "tests/solver/SceneFixtures.h"

namespace df {
namespace {

using testing::BoxSource;
using testing::CubeMesh;
using testing::MakeSolver;
using testing::SphereSource;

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
    SolverSettings settings;
    settings.sizeX = 40.0f;
    settings.sizeY = 30.0f;
    settings.sizeZ = 24.0f;
    settings.cellSize = 1.0f;
    EXPECT_EQ(EstimateFirstFillParticles(settings, {}, {}, true), 8u * 40 * 30 * 6);
    settings.sizeX = settings.sizeY = 2000.0f;
    settings.sizeZ = 200.0f;
    const std::vector<EmitterDesc> block = {BoxSource(Vec3(0, 0, 100), Vec3(1000, 1000, 100))};
    EXPECT_EQ(EstimateFirstFillParticles(settings, block, {}, false), kMaxParticles);
}

}  // namespace
}  // namespace df
