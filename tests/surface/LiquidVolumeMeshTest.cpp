#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "solver/LiquidSolver.h"
#include "solver/ThreadPool.h"
#include "surface/FrameData.h"
#include "tests/solver/GridCoreScenes.h"

namespace df {
namespace {

// Volume enclosed by a closed triangle mesh.
double EnclosedVolume(const FrameData& frame) {
    double volume = 0.0;
    for (size_t t = 0; t + 2 < frame.indices.size(); t += 3) {
        const Vec3& a = frame.vertices[frame.indices[t]];
        const Vec3& b = frame.vertices[frame.indices[t + 1]];
        const Vec3& c = frame.vertices[frame.indices[t + 2]];
        volume += double(Dot(a, Cross(b, c)));
    }
    return std::fabs(volume) / 6.0;
}

double MeshVolume(LiquidSolver& solver) {
    FrameData frame;
    solver.BuildSurfaceMesh(frame);
    return EnclosedVolume(frame);
}

class DamBreak : public ::testing::TestWithParam<int32_t> {};

// A column from the wall to 5 cm, twice as high as it is wide, collapses in
// a closed 10 x 4 x 12 cm box with the engine's default stepping; the
// parameter is the cells per centimetre. Its surface must enclose the same volume all along.
TEST_P(DamBreak, KeepsItsMeshVolumeForOneSecond) {
    const int32_t perCm = GetParam();
    const float dx = 1.0f / float(perCm);
    SolverSettings settings = testing::GridSettings(10 * perCm, 4 * perCm, 12 * perCm, dx);
    settings.closedTop = true;
    LiquidSolver solver;
    ASSERT_TRUE(solver.Init(settings));
    ThreadPool serial(1);  // threads are covered elsewhere; keep this fast under sanitizers
    solver.workerPool = &serial;
    testing::FillBlock(solver, 1, 1, 1, 5 * perCm, 3 * perCm, 9 * perCm);

    auto step = [&] { solver.StepFrame({}, {}, ForceFunctor(), nullptr, nullptr); };
    step();
    const double first = MeshVolume(solver);
    ASSERT_GT(first, 0.0);
    for (int32_t frame = 2; frame <= 30; ++frame) {
        step();
        if (frame % 4 == 2 || frame == 30) {
            EXPECT_NEAR(MeshVolume(solver), first, 0.05 * first) << "frame " << frame;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(LiquidVolume, DamBreak, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                             return std::to_string(info.param) + "CellsPerCm";
                         });

}  // namespace
}  // namespace df
