// The device grid rebuilt from a cached frame for re-meshing, and the
// surface history that the reset of a re-mesh run clears.

#include <gtest/gtest.h>

#include <vector>

#include "gpu/GpuBackend.h"
#include "gpu/GridThreads.h"
#include "platform/cuda/EmulatedDevice.h"
#include "tests/gpu/DeviceCopies.h"
#include "tests/gpu/MesherScenes.h"
#include "tests/surface/MeshChecks.h"

namespace df {
namespace {

constexpr float kDx = 0.5f;

// A cached frame holding only particles.
FrameData CachedBall(const LiquidSolver& solver, Vec3 centre, Vec3 velocity) {
    // The two arrays run in parallel, one velocity for each position. The solver is only read to
    // lay out the ball; its own particles are not touched.
    FrameData frame;
    for (const Particle& particle : testing::BallOfParticles(solver, centre, 3.0f)) {
        frame.particlePositions.push_back(particle.position);
        frame.particleVelocities.push_back(velocity);
    }
    return frame;
}

// The fixture has the same name as the function under test and hides it inside the tests, which is
// why the calls are written with df:: in front.
class GpuRebuildGrid : public ::testing::Test {
protected:
    std::unique_ptr<LiquidSolver> Solver() {
        auto solver = testing::MakeMesherSolver(16, kDx, true);
        solver->settings.stillLeveling = 0.0f;
        return solver;
    }
    // As a fixture member it outlives the solvers, which are locals of the test bodies and release
    // their backends first.
    cuda_emulation::ScopedDevice device_;
};

TEST_F(GpuRebuildGrid, NoBackendAnswersFalse) {
    GpuBackend* none = nullptr;
    EXPECT_FALSE(df::GpuRebuildGrid(&none, StepParams{}, {}, {}, true));
}

TEST_F(GpuRebuildGrid, FacesCarryTheCachedVelocitiesAndClosedWallsHoldNone) {
    auto solver = Solver();
    // Every particle has the same velocity, so any weighted average of them returns it up to
    // rounding. The faces sampled at (8, 8, 4) lie well inside the block, and those at i = 0 and i
    // = nx are the outer faces of the closed x walls.
    testing::FillBlock(*solver, 2, 2, 1, 14, 14, 8, Vec3(1.0f, 0.5f, 0.0f));
    StepParams params;
    params.closedX = params.closedY = params.closedBottom = true;
    ASSERT_TRUE(df::GpuRebuildGrid(solver->GpuHolder(), params, solver->particles, {}, true));
    GpuBackend& b = **solver->GpuHolder();
    EXPECT_EQ(b.particleCount, solver->particles.size());
    const auto u = testing::Download(b.u, b.uCount);
    const auto v = testing::Download(b.v, b.vCount);
    EXPECT_NEAR(u[size_t(UFaceAt(8, 8, 4, b.nx, b.ny))], 1.0f, 1e-5f);
    EXPECT_NEAR(v[size_t(VFaceAt(8, 8, 4, b.nx, b.ny))], 0.5f, 1e-5f);
    EXPECT_EQ(u[size_t(UFaceAt(0, 8, 4, b.nx, b.ny))], 0.0f);
    EXPECT_EQ(u[size_t(UFaceAt(b.nx, 8, 4, b.nx, b.ny))], 0.0f);
}

TEST_F(GpuRebuildGrid, RemeshOnTheDeviceIsClosedAndMovesWithTheLiquid) {
    auto solver = Solver();
    FrameData frame = CachedBall(*solver, Vec3(8.0f, 8.0f, 8.0f), Vec3(0.4f, 0.0f, 0.0f));
    // The same frame is input and output: its particles are read and the mesh is written beside
    // them.
    solver->RemeshFrame(frame, {}, frame, true);
    test::ExpectClosedAndConsistentlyOriented(frame);
    // Vertices minus edges plus faces is 2 for one closed surface without holes; two separate
    // blobs would give 4 and a ring 0.
    EXPECT_EQ(testing::EulerCharacteristic(frame), 2);
    ASSERT_EQ(frame.vertexVelocities.size(), frame.vertices.size());
    // Velocities come from the rebuilt device grid, not the untouched host one.
    for (const Vec3& velocity : frame.vertexVelocities) {
        ASSERT_GT(velocity.x, 0.0f);
    }
}

TEST_F(GpuRebuildGrid, ResetClearsTheHistorySoTheFirstFrameIsNotBlended) {
    const Vec3 first(8.0f, 8.0f, 8.0f), second(8.1f, 8.0f, 8.0f);  // slow liquid
    // Each call builds its own solver, so the only history the second frame can meet is that of
    // the first.
    auto meshAfter = [&](bool reset) {
        auto solver = Solver();
        FrameData a = CachedBall(*solver, first, Vec3());
        solver->RemeshFrame(a, {}, a, true);
        // Without a valid history here, both values of reset would give the same mesh and the test
        // would show nothing.
        EXPECT_EQ((**solver->GpuHolder()).phiPrevValid, 1);
        FrameData b = CachedBall(*solver, second, Vec3());
        solver->RemeshFrame(b, {}, b, reset);
        return b;
    };
    auto alone = Solver();
    FrameData plain = CachedBall(*alone, second, Vec3());
    alone->RemeshFrame(plain, {}, plain, true);

    const FrameData blended = meshAfter(false);
    const FrameData reset = meshAfter(true);
    EXPECT_EQ(testing::TriangleSet(reset), testing::TriangleSet(plain));
    // Shows that the history really alters the mesh at this small offset, so the equality above is
    // owed to the reset.
    EXPECT_NE(testing::TriangleSet(blended), testing::TriangleSet(plain));
    test::ExpectClosedAndConsistentlyOriented(blended);
}

TEST_F(GpuRebuildGrid, ResetInvalidatesTheColliderVoxels) {
    auto solver = Solver();
    GpuBackend& b = **solver->GpuHolder();
    ASSERT_TRUE(df::GpuRebuildGrid(solver->GpuHolder(), StepParams{}, {}, {}, false));
    EXPECT_EQ(b.colliderHashValid, 1);
    // Set by hand because no frame has been meshed here; the flag has to be 1 for the reset's
    // clearing of it to be visible.
    b.phiPrevValid = 1;
    const int before = cuda_emulation::CallCount(cuda_emulation::RuntimeCall::kLaunch);
    ASSERT_TRUE(df::GpuRebuildGrid(solver->GpuHolder(), StepParams{}, {}, {}, false));
    const int unchanged = cuda_emulation::CallCount(cuda_emulation::RuntimeCall::kLaunch) - before;
    EXPECT_EQ(b.phiPrevValid, 1);
    ASSERT_TRUE(df::GpuRebuildGrid(solver->GpuHolder(), StepParams{}, {}, {}, true));
    // The counter is cumulative, so earlier launches are taken off. With 10 before, 5 in the
    // unchanged rebuild and 8 in the reset one, the total of 23 gives 23 - 10 - 5 = 8, which
    // exceeds 5.
    const int afterReset =
        cuda_emulation::CallCount(cuda_emulation::RuntimeCall::kLaunch) - before - unchanged;
    EXPECT_EQ(b.phiPrevValid, 0);
    EXPECT_GT(afterReset, unchanged);  // the voxelisation ran again
}

}  // namespace
}  // namespace df
