#include <gtest/gtest.h>

#include "GridCoreScenes.h"
#include "solver/LiquidSolver.h"
#include "solver/ThreadPool.h"

namespace df {
namespace {

using testing::FillBlock;
using testing::GridSettings;

// Runs a splashing block with turbulence and viscosity on a pool of the
// given size and returns the checksums of particles and face velocities.
std::pair<uint64_t, uint64_t> SplashChecksums(int32_t participants) {
    ThreadPool pool(participants);
    SolverSettings settings = GridSettings(12, 10, 64, 1.0f);
    settings.turbulenceStrength = 0.3f;
    settings.turbulenceSize = 4.0f;
    settings.viscosity = 0.2f;
    settings.substeps = 4;
    LiquidSolver solver;
    EXPECT_TRUE(solver.Init(settings));
    solver.workerPool = &pool;
    FillBlock(solver, 1, 1, 1, 11, 9, 20, Vec3(40.0f, -10.0f, 0.0f));
    FillBlock(solver, 3, 3, 40, 7, 7, 44, Vec3(0.0f, 0.0f, -60.0f));
    const std::vector<ColliderTri> colliders = {{{-3, -3, 30}, {3, -3, 26}, {-3, 3, 30}, {}}};
    for (int step = 0; step < 4; ++step) {
        testing::RunGridSubstep(solver, 1.0f / 120.0f, colliders);
    }
    const uint64_t faces = testing::Checksum(solver.u.data(), solver.u.size() * 4) ^
                           testing::Checksum(solver.v.data(), solver.v.size() * 4) * 3 ^
                           testing::Checksum(solver.w.data(), solver.w.size() * 4) * 7;
    return {testing::ParticleChecksum(solver), faces};
}

TEST(GridCore, OneAndManyThreadsGiveIdenticalBits) {
    const auto serial = SplashChecksums(1);
    EXPECT_EQ(SplashChecksums(4), serial);
    EXPECT_EQ(SplashChecksums(3), serial);
}

// More than 2050 cells on x: the sampling clamp must not round onto the last
// sample. A block thrown at the far x wall keeps every access in bounds (run
// under the address sanitizer) and every particle in the box.
TEST(GridCore, BlockThrownAtTheFarWallOfALongGridStaysInside) {
    SolverSettings settings = GridSettings(2100, 4, 6, 1.0f);
    settings.closedTop = true;
    settings.pressureIters = 10;
    LiquidSolver solver;
    ASSERT_TRUE(solver.Init(settings));
    ASSERT_EQ(solver.nx, 2100);
    ThreadPool serial(1);
    solver.workerPool = &serial;
    FillBlock(solver, 2090, 1, 1, 2099, 3, 4, Vec3(400.0f, 0.0f, 30.0f));
    const size_t count = solver.particles.size();
    for (int step = 0; step < 24; ++step) {
        testing::RunGridSubstep(solver, 1.0f / 240.0f);
    }
    ASSERT_EQ(solver.particles.size(), count);
    const Vec3 lo = solver.origin;
    const Vec3 hi = lo + Vec3(2100.0f, 4.0f, 6.0f);
    for (const Particle& p : solver.particles) {
        ASSERT_GE(p.position.x, lo.x);
        ASSERT_LT(p.position.x, hi.x);
        ASSERT_GE(p.position.y, lo.y);
        ASSERT_LT(p.position.y, hi.y);
        ASSERT_GE(p.position.z, lo.z);
        ASSERT_LT(p.position.z, hi.z);
    }
    // Sampling beyond the far faces reads the last samples, not past them.
    const Vec3 beyond = solver.SampleVelocity(hi + Vec3(50.0f, 50.0f, 50.0f));
    EXPECT_TRUE(IsFinite(beyond));
}

}  // namespace
}  // namespace df
