// Guards the bits of frames that emit and mix colours: emission builds its
// candidates and filters them on the pool, and the colour mixing splats on
// it, yet every particle must come out as the serial orders define them (the
// random draws in lattice order, the candidates kept in candidate order, the
// colour sums in particle order), for any number of threads. The expected
// checksums were recorded from the serial stages.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "solver/LiquidSolver.h"
#include "solver/ThreadPool.h"
#include "tests/solver/GridCoreScenes.h"
#include "tests/solver/SceneFixtures.h"

namespace df {
namespace {

using testing::BoxSource;
using testing::CubeMesh;
using testing::GridSettings;
using testing::SphereSource;

struct EmissionScene {
    const char* name;
    std::vector<EmitterDesc> (*sources)();
    uint64_t expectedParticles;
    uint32_t expectedRandomState;
};

void PrintTo(const EmissionScene& c, std::ostream* os) {
    *os << c.name;
}

std::string SceneName(const ::testing::TestParamInfo<EmissionScene>& info) {
    return info.param.name;
}

EmitterDesc Coloured(EmitterDesc e, uint16_t r, uint16_t g, uint16_t b, uint16_t liquid) {
    e.r = r;
    e.g = g;
    e.b = b;
    e.liquidId = liquid;
    return e;
}

// A box and a sphere of two liquids, the sphere pouring sideways.
std::vector<EmitterDesc> BoxAndSphere() {
    return {Coloured(BoxSource(Vec3(-6.0f, 0.0f, 5.0f), Vec3(4.0f, 6.5f, 4.2f)), 65535, 0, 0, 0),
            Coloured(SphereSource(Vec3(5.0f, 1.0f, 12.0f), 3.3f, 1.0f, Vec3(0.0f, 40.0f, 0.0f)), 0,
                     0, 65535, 1)};
}

// Thinned sources: every point draws for its acceptance.
std::vector<EmitterDesc> Thinned() {
    return {
        Coloured(BoxSource(Vec3(-4.0f, 0.0f, 6.0f), Vec3(5.0f, 5.0f, 5.0f), 0.5f), 0, 65535, 0, 0),
        Coloured(SphereSource(Vec3(6.0f, -2.0f, 10.0f), 3.0f, 0.3f, Vec3(20.0f, 0.0f, 0.0f)), 65535,
                 65535, 0, 2)};
}

// Overlapping sources and a box reaching through the closed walls pile more
// candidates into cells than the limit keeps; a mesh source lowers nothing
// but adds its own lattice.
std::vector<EmitterDesc> Overflowing() {
    EmitterDesc mesh = BoxSource(Vec3(3.0f, 3.0f, 8.0f), Vec3(2.0f, 2.0f, 2.0f));
    mesh.mesh = true;
    mesh.triangles = CubeMesh(Vec3(1.0f, 1.0f, 6.0f), Vec3(5.0f, 5.0f, 10.0f));
    return {BoxSource(Vec3(-9.0f, 0.0f, 3.0f), Vec3(6.0f, 10.0f, 5.0f), 1.0f, Vec3(-30, 0, 0)),
            Coloured(SphereSource(Vec3(-6.0f, 0.0f, 5.0f), 4.5f, 1.5f), 0, 0, 65535, 1),
            Coloured(mesh, 0, 65535, 65535, 2)};
}

// Two frames of 24 x 16 x 20 cells with the sources of `scene` on a pool of
// `participants`, colours mixing at the end of each frame.
std::pair<uint64_t, uint32_t> RunEmittingFrames(const EmissionScene& scene, int32_t participants) {
    ThreadPool pool(participants);
    SolverSettings settings = GridSettings(24, 16, 20, 1.0f);
    settings.substeps = 3;
    settings.pressureIters = 10;
    settings.colourMix = 0.6f;
    settings.closedTop = true;
    LiquidSolver solver;
    EXPECT_TRUE(solver.Init(settings));
    solver.workerPool = &pool;
    const std::vector<EmitterDesc> sources = scene.sources();
    for (int frame = 0; frame < 2; ++frame) {
        solver.StepFrame(sources, {}, ForceFunctor(), nullptr, nullptr);
    }
    return {testing::ParticleChecksum(solver), solver.rngState};
}

class EmittingFrameBits : public ::testing::TestWithParam<EmissionScene> {};

TEST_P(EmittingFrameBits, OneAndThreeThreadsGiveTheRecordedBits) {
    const EmissionScene& scene = GetParam();
    for (int32_t participants : {1, 3}) {
        SCOPED_TRACE(participants);
        const auto [particleSum, randomState] = RunEmittingFrames(scene, participants);
        EXPECT_EQ(particleSum, scene.expectedParticles);
        EXPECT_EQ(randomState, scene.expectedRandomState);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, EmittingFrameBits,
                         ::testing::Values(EmissionScene{"BoxAndSphere", &BoxAndSphere,
                                                         0x5bd79228b1bbd4ceull, 207342117u},
                                           EmissionScene{"Thinned", &Thinned, 0xb53ec08f4145695full,
                                                         664803943u},
                                           EmissionScene{"Overflowing", &Overflowing,
                                                         0xfe839c73a38637d3ull, 1072514748u}),
                         SceneName);

}  // namespace
}  // namespace df
