// The device level set handed to the CPU extraction: the same phi and row
// flags as the CPU splat (apart from the stated film offset near the floor),
// the points it ignores, and its wait for the backend's stream.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "gpu/GpuBackend.h"
#include "platform/cuda/EmulatedDevice.h"
#include "solver/ThreadPool.h"
#include "surface/MeshParameters.h"
#include "surface/SurfaceMesher.h"
#include "tests/gpu/MesherScenes.h"

namespace df {
namespace {

using cuda_emulation::CallCount;
using cuda_emulation::RuntimeCall;

// Builds a level set on the emulated device and compares it with the CPU splat of the same
// particles, then covers the inputs and runtime failures that make the device call answer false.
// The solver owns the backend, and the tests reach it through GpuHolder. BothLevelSets feeds one
// particle list and one pair of radii to both paths, so a difference in phi or row flags comes
// from the splat itself. The remaining tests call GpuBuildLevelSet directly and watch its result,
// the runtime call counts and the point capacity.
class GpuLevelSet : public ::testing::Test {
protected:
    void SetUp() override { solver_ = testing::MakeMesherSolver(16, kDx, true); }

    // Keeps the order of the particles. The splat adds floats, and another order could round
    // differently and spoil the bitwise comparison.
    std::vector<Vec3> Points(const std::vector<Particle>& particles) const {
        std::vector<Vec3> points;
        for (const Particle& particle : particles) {
            points.push_back(particle.position);
        }
        return points;
    }

    struct LevelSet {
        std::vector<float> phi;
        std::vector<uint8_t> rowFlags;
    };

    // The device level set, and the CPU splat's of the same particles.
    void BothLevelSets(const std::vector<Particle>& particles, LevelSet& device, LevelSet& cpu) {
        // A fatal assertion needs a function that returns void, which is why the results leave
        // through references.
        ASSERT_TRUE(GpuBuildLevelSet(solver_->GpuHolder(), Points(particles), kRadius,
                                     kParticleRadius, device.phi, device.rowFlags));
        const MeshLattice lattice{solver_->Shape()};
        BuildParticleLevelSet(lattice, particles, kRadius, kParticleRadius, cpu.phi, cpu.rowFlags,
                              solver_->Workers());
    }

    static constexpr float kDx = 0.5f;
    static constexpr float kRadius = 1.65f * kDx;
    static constexpr float kParticleRadius = 0.68f * kDx;
    // Declared before solver_ and therefore destroyed after it, so the backend is released while
    // the emulated device still exists.
    cuda_emulation::ScopedDevice device_;
    std::unique_ptr<LiquidSolver> solver_;
};

TEST_F(GpuLevelSet, FloatingBallGivesTheCpuSplatBitForBit) {
    LevelSet device, cpu;
    // Centre and radius are in cells. The ball's lowest point is at 9 - 3 = 6, and a reach of 1.65
    // cells ends at 4.35, above the four layers where the film applies.
    BothLevelSets(testing::BallOfParticles(*solver_, Vec3(8.0f, 7.0f, 9.0f), 3.0f), device, cpu);
    EXPECT_EQ(device.phi, cpu.phi);
    EXPECT_EQ(device.rowFlags, cpu.rowFlags);
}

TEST_F(GpuLevelSet, BallOnTheFloorDiffersOnlyByTheFilmInTheFourLowestLayers) {
    LevelSet device, cpu;
    // The ball's lowest point is at 2.5 - 2.4 = 0.1 cells, so its splat reaches the floor layers
    // where the two paths differ.
    BothLevelSets(testing::BallOfParticles(*solver_, Vec3(8.0f, 8.0f, 2.5f), 2.4f), device, cpu);
    EXPECT_EQ(device.rowFlags, cpu.rowFlags);
    const std::vector<float>& phi = device.phi;
    const std::vector<float>& cpuPhi = cpu.phi;
    const MeshLattice lattice{solver_->Shape()};
    // The radius grows by up to 0.15 x 0.3 x dx at the floor.
    const float film = 0.045f * kDx;
    float largest = 0.0f;
    for (int32_t k = 0; k <= lattice.nz; ++k) {
        for (int32_t j = 0; j <= lattice.ny; ++j) {
            for (int32_t i = 0; i <= lattice.nx; ++i) {
                const size_t node = size_t(lattice.NodeIndex(i, j, k));
                // From the fifth node layer up there is no film, so equality is exact again.
                if (k >= 4) {
                    ASSERT_EQ(phi[node], cpuPhi[node]) << i << " " << j << " " << k;
                    continue;
                }
                // A larger radius lowers phi, so the device value may be below the CPU value but
                // not above it. The bound is 0.0225, with a little slack for rounding.
                const float lowered = cpuPhi[node] - phi[node];
                ASSERT_GE(lowered, 0.0f);
                ASSERT_LE(lowered, film * 1.0001f);
                largest = std::max(largest, lowered);
            }
        }
    }
    // The bounds in the loop would also accept no film at all; this demands that the full offset
    // is reached somewhere.
    EXPECT_NEAR(largest, film, 1e-5f);
}

TEST_F(GpuLevelSet, PointsThatAreNotFiniteAddNothing) {
    auto points = Points(testing::BallOfParticles(*solver_, Vec3(8.0f, 8.0f, 8.0f), 2.0f));
    std::vector<float> phi, withBad;
    std::vector<uint8_t> flags, flagsWithBad;
    ASSERT_TRUE(
        GpuBuildLevelSet(solver_->GpuHolder(), points, kRadius, kParticleRadius, phi, flags));
    // One bad coordinate is enough to drop a point. The bad points go at the end, so the finite
    // ones keep their order and the results can be compared exactly.
    points.push_back(Vec3(std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f));
    points.push_back(Vec3(std::numeric_limits<float>::infinity(), 1.0f, 1.0f));
    ASSERT_TRUE(GpuBuildLevelSet(solver_->GpuHolder(), points, kRadius, kParticleRadius, withBad,
                                 flagsWithBad));
    EXPECT_EQ(phi, withBad);
    EXPECT_EQ(flags, flagsWithBad);
}

TEST_F(GpuLevelSet, NoPointsOrNoBackendAnswerFalse) {
    std::vector<float> phi;
    std::vector<uint8_t> flags;
    EXPECT_FALSE(GpuBuildLevelSet(solver_->GpuHolder(), {}, kRadius, kParticleRadius, phi, flags));
    // The holder itself is valid but points to a null backend, which is a different case from an
    // empty point list.
    GpuBackend* none = nullptr;
    EXPECT_FALSE(GpuBuildLevelSet(&none, {Vec3(1, 1, 1)}, kRadius, kParticleRadius, phi, flags));
}

TEST_F(GpuLevelSet, WaitsForTheBackendStreamFirst) {
    const auto points = Points(testing::BallOfParticles(*solver_, Vec3(8.0f, 8.0f, 8.0f), 2.0f));
    std::vector<float> phi;
    std::vector<uint8_t> flags;
    // Only the difference counts, since setting up the solver may already have synchronized.
    const int before = CallCount(RuntimeCall::kStreamSynchronize);
    ASSERT_TRUE(
        GpuBuildLevelSet(solver_->GpuHolder(), points, kRadius, kParticleRadius, phi, flags));
    EXPECT_EQ(CallCount(RuntimeCall::kStreamSynchronize) - before, 1);
    // A stream whose queued work failed is not raced: the call gives up.
    cuda_emulation::FailNthCall(RuntimeCall::kStreamSynchronize, 1);
    EXPECT_FALSE(
        GpuBuildLevelSet(solver_->GpuHolder(), points, kRadius, kParticleRadius, phi, flags));
}

TEST_F(GpuLevelSet, PointBufferGrowsByHalfAgainAndFailsCleanly) {
    const auto points = Points(testing::BallOfParticles(*solver_, Vec3(8.0f, 8.0f, 8.0f), 2.0f));
    std::vector<float> phi;
    std::vector<uint8_t> flags;
    ASSERT_TRUE(
        GpuBuildLevelSet(solver_->GpuHolder(), points, kRadius, kParticleRadius, phi, flags));
    GpuBackend& b = **solver_->GpuHolder();
    // Integer arithmetic: 100 points reserve room for 150, and 101 for 151.
    EXPECT_EQ(b.levelSetCapacity, points.size() + points.size() / 2);
    auto more = points;
    // Twice the points exceed a capacity of one and a half times, so the next call has to
    // allocate.
    more.insert(more.end(), points.begin(), points.end());
    cuda_emulation::FailNthCall(RuntimeCall::kMalloc, 1);
    EXPECT_FALSE(
        GpuBuildLevelSet(solver_->GpuHolder(), more, kRadius, kParticleRadius, phi, flags));
    // A failed growth leaves a capacity of zero rather than the old one, so the next call sees
    // that it must allocate again.
    EXPECT_EQ(b.levelSetCapacity, 0u);
    // The injected failure was used up by the call before, so the same points now succeed.
    EXPECT_TRUE(GpuBuildLevelSet(solver_->GpuHolder(), more, kRadius, kParticleRadius, phi, flags));
}

}  // namespace
}  // namespace df
