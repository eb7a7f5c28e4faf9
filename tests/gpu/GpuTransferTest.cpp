/*
 * Checks the device versions of the particle and grid transfers, the cell counts and gravity on an
 * emulated CUDA device. The first fixture runs the CPU solver beside the backend from the same
 * particles: results go up with Upload, a Gpu call runs, and Download brings arrays back to
 * compare, to rounding where sums run in thread order and bit for bit elsewhere. The second
 * fixture has no CPU twin and compares a single particle with values worked out by hand. A backend
 * must be created and destroyed while the ScopedDevice lives, and its collider cell types are
 * cleared before use.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "gpu/DeviceArrays.h"
#include "gpu/GpuBackend.h"
#include "gpu/Transfer.h"
#include "platform/cuda/EmulatedDevice.h"
#include "solver/LiquidSolver.h"
#include "tests/gpu/DeviceCopies.h"
#include "tests/solver/GridCoreScenes.h"

namespace df {
namespace {

using cuda_emulation::ScopedDevice;
using testing::Download;
using testing::Upload;

// A 12 x 10 x 8 grid of 0.5 cells with a block of liquid whose particles
// carry a swirl, solved on the CPU and on the device backend side by side.
class GpuTransfer : public ::testing::TestWithParam<bool> {
protected:
    static constexpr int32_t kNx = 12, kNy = 10, kNz = 8;
    static constexpr float kDx = 0.5f;

    // The block mode is chosen before any kernel runs, so a whole test runs either serial or
    // parallel. The collider array is filled by cellCount bytes, one per cell.
    void SetUp() override {
        cuda_emulation::SetParallelBlocks(GetParam());
        ASSERT_TRUE(solver_.Init(testing::GridSettings(kNx, kNy, kNz, kDx)));
        testing::FillBlock(solver_, 2, 1, 0, 9, 8, 5);
        // Each velocity component depends on other coordinates than its own or on the particle's
        // number, so swapped axes or mixed-up particles change the faces. The last term steps
        // through 0 to 0.6 as n % 7 runs from 0 to 6.
        for (size_t n = 0; n < solver_.particles.size(); ++n) {
            const Vec3 p = solver_.particles[n].position - solver_.origin;
            solver_.particles[n].velocity = Vec3(std::sin(p.y) + 0.5f, std::cos(p.x) - p.z * 0.3f,
                                                 0.25f * p.x - 0.1f * float(n % 7));
        }
        ASSERT_TRUE(CreateGpuBackend(&backend_, kNx, kNy, kNz, kDx, solver_.origin));
        ASSERT_EQ(cudaMemset(backend_->colliderCellType, 0, backend_->cellCount), cudaSuccess);
    }
    // googletest calls this before the fixture's members are destroyed, so device_ is still alive
    // when the backend frees its arrays and the remaining bytes are counted. A single array left
    // allocated fails the test.
    void TearDown() override {
        DestroyGpuBackend(&backend_);
        EXPECT_EQ(cuda_emulation::LiveDeviceBytes(), 0u);
    }

    void UploadParticles(const std::vector<Particle>& particles) {
        testing::UploadParticles(*backend_, particles);
    }

    LiquidSolver solver_;
    GpuBackend* backend_ = nullptr;
    // Constructed with the fixture, ahead of SetUp, so the emulated device exists before
    // CreateGpuBackend makes its first runtime call.
    ScopedDevice device_;
};

// Splat sums run in thread order on the device, so faces agree with the CPU
// to float rounding of a sum of at most a few hundred terms, not bitwise.
void ExpectFacesNear(const std::vector<float>& device, const std::vector<float>& cpu,
                     const char* name) {
    // The loop indexes both arrays up to the CPU's size, so unequal sizes must stop here. The
    // assertion returns from this helper only; the calling test goes on to its next array.
    ASSERT_EQ(device.size(), cpu.size());
    for (size_t n = 0; n < cpu.size(); ++n) {
        // Close to zero only the device value's size is bounded, so 5e-5 against -9e-5 passes.
        // Elsewhere the tolerance grows with the value: a face of 2.0 may differ by 2e-5 x 3 =
        // 6e-5.
        if (std::fabs(cpu[n]) < 1e-4f) {
            EXPECT_LE(std::fabs(device[n]), 1e-4f) << name << " face " << n;
        } else {
            EXPECT_NEAR(device[n], cpu[n], 2e-5f * (1.0f + std::fabs(cpu[n])))
                << name << " face " << n;
        }
    }
}

TEST_P(GpuTransfer, ParticlesToGridMatchesTheCpuSplat) {
    // Uploaded before the CPU splat, so both sides start from the same particles whatever the CPU
    // pass does to its own list.
    UploadParticles(solver_.particles);
    solver_.ParticlesToGrid();
    ASSERT_TRUE(GpuParticlesToGrid(*backend_, nullptr));
    const GpuBackend& b = *backend_;
    ExpectFacesNear(Download(b.u, b.uCount), solver_.u, "u");
    ExpectFacesNear(Download(b.v, b.vCount), solver_.v, "v");
    ExpectFacesNear(Download(b.w, b.wCount), solver_.w, "w");
    // The base copy matters as much as the faces: the transfer back measures the grid's change
    // against it.
    ExpectFacesNear(Download(b.wPrev, b.wCount), solver_.wPrev, "w base");
    ExpectFacesNear(Download(b.uWeight, b.uCount), solver_.uWeight, "u weight");

    // The counts made while splatting are the particles per cell.
    const std::vector<uint32_t> counts = Download(b.cellOcc, b.cellCount);
    std::vector<uint32_t> expected(b.cellCount, 0);
    for (const Particle& particle : solver_.particles) {
        ++expected[size_t(CellIndexInside(solver_.Shape(), particle.position))];
    }
    // Counts are whole numbers and do not depend on the order of the increments, so they must
    // match exactly, even with parallel blocks. Comparing the vectors also compares their lengths.
    EXPECT_EQ(counts, expected);
}

// Where the device and the CPU share the stencil and the blend, the
// transfer back gives the same bits (no settling, sleep or droplets here).
TEST_P(GpuTransfer, GridToParticlesIsTheCpuBlendBitForBit) {
    // The blend ratio is given twice, here for the CPU and in params for the device. The two must
    // stay equal or the bits differ.
    solver_.settings.flipRatio = 0.9f;
    solver_.settings.settleThreshold = 0.0f;
    solver_.settings.sleepSteps = 0;
    solver_.settings.viscosity = 0.0f;
    solver_.ParticlesToGrid();
    // The grid's change since the splat, as forces and pressure would make it.
    for (size_t n = 0; n < solver_.w.size(); ++n) {
        // Lowers w by 0 to 0.2 in steps of 0.05 while wPrev keeps the splatted values, so the
        // blend has a change to carry. Together with the scaled u and the untouched v, the three
        // components get different kinds of change.
        solver_.w[n] -= 0.05f * float(n % 5);
    }
    for (size_t n = 0; n < solver_.u.size(); ++n) {
        solver_.u[n] *= 0.7f;
    }
    GpuBackend& b = *backend_;
    // The device gets the CPU's own faces instead of splatting for itself. Its splat agrees only
    // to rounding, and a bitwise comparison afterwards needs identical input.
    UploadParticles(solver_.particles);
    Upload(b.u, solver_.u);
    Upload(b.v, solver_.v);
    Upload(b.w, solver_.w);
    Upload(b.uPrev, solver_.uPrev);
    Upload(b.vPrev, solver_.vPrev);
    Upload(b.wPrev, solver_.wPrev);
    // The splat would normally make these counts along the way; no device splat runs here, so they
    // are made separately.
    ASSERT_TRUE(GpuCountCellOccupancy(b));

    GridToParticleParams params;
    params.dt = 1.0f / 240.0f;
    params.flipRatio = 0.9f;
    ASSERT_TRUE(GpuGridToParticles(b, params));
    // Runs after the uploads because it updates solver_.particles in place, and those are the
    // reference below. It takes the same dt as the device.
    solver_.GridToParticles(params.dt, 1);

    const std::vector<Particle> device = Download(b.particles, b.particleCount);
    ASSERT_EQ(device.size(), solver_.particles.size());
    // Compares the raw bytes of whole particles, which is stricter than comparing floats: 0.0 and
    // -0.0 count as different.
    EXPECT_EQ(
        std::memcmp(device.data(), solver_.particles.data(), device.size() * sizeof(Particle)), 0);
}

// Settling and sleeping are one shared rule: with them on, slow liquid on
// the floor of a still grid comes out of both transfers with the same bits,
// sleep counters included.
TEST_P(GpuTransfer, GridToParticlesSettlesAndSleepsAsTheCpuDoes) {
    struct Rules {
        float settle;
        float restDamping;
        int32_t sleepSteps;
    };
    for (const Rules rules : {Rules{0.05f, 0.4f, 1}, Rules{0.02f, 0.9f, 3}}) {
        // A new CPU solver for each rule set, since a transfer changes its particles. The backend
        // is kept between passes, so the arrays the transfer reads are uploaded or cleared again
        // below.
        LiquidSolver cpu;
        ASSERT_TRUE(cpu.Init(testing::GridSettings(kNx, kNy, kNz, kDx)));
        cpu.settings.flipRatio = 0.9f;
        cpu.settings.settleThreshold = rules.settle;
        cpu.settings.restDamping = rules.restDamping;
        cpu.settings.sleepSteps = rules.sleepSteps;
        cpu.settings.viscosity = 0.0f;
        testing::FillBlock(cpu, 2, 1, 0, 9, 8, 2);
        // The factor n % 3 leaves every third particle at rest and gives the others one or two
        // times the base velocity, so particles start on both sides of the settling thresholds.
        for (size_t n = 0; n < cpu.particles.size(); ++n) {
            const float t = float(n);
            cpu.particles[n].velocity =
                Vec3(0.3f * std::sin(t), 0.2f * std::cos(t), 0.25f * std::sin(0.5f * t)) *
                float(n % 3);
        }
        // Settling asks what holds each particle up: the cells' types.
        cpu.MarkSolidCells({});
        cpu.ParticlesToGrid();
        for (size_t n = 0; n < cpu.w.size(); ++n) {
            cpu.w[n] -= 0.02f * float(n % 3);
        }
        GpuBackend& b = *backend_;
        Upload(b.cellType, cpu.cellType);
        UploadParticles(cpu.particles);
        // Starts both passes from zero; otherwise the second would continue from the counters the
        // first left on the device.
        Upload(b.sleepCounters, std::vector<uint8_t>(cpu.particles.size(), 0));
        Upload(b.u, cpu.u);
        Upload(b.v, cpu.v);
        Upload(b.w, cpu.w);
        Upload(b.uPrev, cpu.uPrev);
        Upload(b.vPrev, cpu.vPrev);
        Upload(b.wPrev, cpu.wPrev);
        // Cleared before counting so that the second pass does not build on the first pass's
        // occupancy.
        ASSERT_EQ(cudaMemset(b.cellOcc, 0, sizeof(uint32_t) * b.cellCount), cudaSuccess);
        ASSERT_TRUE(GpuCountCellOccupancy(b));

        GridToParticleParams params;
        params.dt = 1.0f / 240.0f;
        params.flipRatio = 0.9f;
        // These three mirror settleThreshold, restDamping and sleepSteps on the CPU solver. A rule
        // changed on one side only breaks the bitwise match.
        params.settle = rules.settle;
        params.restDamping = rules.restDamping;
        params.sleepLimit = rules.sleepSteps;
        ASSERT_TRUE(GpuGridToParticles(b, params));
        cpu.GridToParticles(params.dt, 1);

        const std::vector<Particle> device = Download(b.particles, b.particleCount);
        ASSERT_EQ(device.size(), cpu.particles.size());
        EXPECT_EQ(
            std::memcmp(device.data(), cpu.particles.data(), device.size() * sizeof(Particle)), 0)
            << rules.settle;
        EXPECT_EQ(Download(b.sleepCounters, b.particleCount), cpu.sleepCounters) << rules.settle;
        // Equal bits alone would also be found if neither side ever applied the rule. At least one
        // particle with a velocity of exactly zero shows that settling really took place.
        const size_t stopped =
            size_t(std::count_if(cpu.particles.begin(), cpu.particles.end(),
                                 [](const Particle& p) { return p.velocity == Vec3(); }));
        EXPECT_GT(stopped, 0u) << "some particles settled to rest";
    }
}

// The Boolean goes to SetParallelBlocks in SetUp, so each GpuTransfer test runs once in either
// block mode.
INSTANTIATE_TEST_SUITE_P(Blocks, GpuTransfer, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("ParallelBlocks")
                                               : std::string("SerialBlocks");
                         });

class GpuTransferEdges : public ::testing::Test {
protected:
    static constexpr int32_t kNx = 6, kNy = 5, kNz = 4;
    static constexpr float kDx = 0.25f;

    void SetUp() override {
        // The origin is off zero on all three axes, so a kernel that forgets to subtract it puts
        // particles in the wrong cells.
        ASSERT_TRUE(CreateGpuBackend(&backend_, kNx, kNy, kNz, kDx, Vec3(1.0f, -2.0f, 0.5f)));
        ASSERT_EQ(cudaMemset(backend_->colliderCellType, 0, backend_->cellCount), cudaSuccess);
    }
    void TearDown() override {
        DestroyGpuBackend(&backend_);
        EXPECT_EQ(cuda_emulation::LiveDeviceBytes(), 0u);
    }
    void UploadParticles(const std::vector<Particle>& particles) {
        testing::UploadParticles(*backend_, particles);
    }

    ScopedDevice device_;
    GpuBackend* backend_ = nullptr;
};

TEST_F(GpuTransferEdges, AParticleOnTheUpperBoundaryLandsInTheLastFacesAndCell) {
    GpuBackend& b = *backend_;
    Particle particle;
    // Dividing this offset by the cell size gives cell (6, 5, 4), one past the end on each axis.
    // The kernels have to pull it back to (5, 4, 3), or they would index outside the arrays.
    particle.position = b.origin + Vec3(kNx * kDx, kNy * kDx, kNz * kDx);
    particle.velocity = Vec3(1.0f, 2.0f, 3.0f);
    UploadParticles({particle});
    ASSERT_EQ(cudaMemset(b.cellOcc, 0, sizeof(uint32_t) * b.cellCount), cudaSuccess);
    ASSERT_TRUE(GpuCountCellOccupancy(b));
    const std::vector<uint32_t> counts = Download(b.cellOcc, b.cellCount);
    // Cell (5, 4, 3) has index 5 + 6 x (4 + 5 x 3) = 119, the last of 120 cells.
    EXPECT_EQ(counts.back(), 1u);

    ASSERT_TRUE(GpuParticlesToGrid(b, nullptr));
    struct Component {
        const float* weight;
        const float* face;
        uint64_t count;
        float velocity;
    };
    for (const Component& c :
         {Component{b.uWeight, b.u, b.uCount, 1.0f}, Component{b.vWeight, b.v, b.vCount, 2.0f},
          Component{b.wWeight, b.w, b.wCount, 3.0f}}) {
        const std::vector<float> weights = Download(c.weight, c.count);
        const auto largest = std::max_element(weights.begin(), weights.end());
        // For u the last face is (6, 4, 3), index 6 + 7 x (4 + 5 x 3) = 139 of 140. The weight
        // above 0.999 shows that clamping gathers nearly the whole particle there instead of
        // sharing it with the next faces inwards.
        EXPECT_EQ(size_t(largest - weights.begin()), c.count - 1) << "the last face";
        EXPECT_GT(*largest, 0.999f);
        // A face holds the weighted sum divided by its weight, so a lone particle gives back its
        // own velocity.
        EXPECT_FLOAT_EQ(Download(c.face, c.count).back(), c.velocity);
    }
}

TEST_F(GpuTransferEdges, FacesWithoutWeightStayZeroAndReceiveNoGravity) {
    GpuBackend& b = *backend_;
    Particle particle;
    // 0.3 / 0.25 is 1.2 cells on each axis. For w the particle lies between face centres 0 and 1
    // in x and y and between faces 1 and 2 in z, so 2 x 2 x 2 = 8 faces get weight. The smallest
    // is 0.3 x 0.3 x 0.2 = 0.018, far above the 1e-6 limit.
    particle.position = b.origin + Vec3(0.3f, 0.3f, 0.3f);
    UploadParticles({particle});
    ASSERT_TRUE(GpuParticlesToGrid(b, nullptr));
    // The vector is added to the faces as it is, a velocity change with the time step already
    // multiplied in. The particle is at rest, so a reached face ends at exactly -0.1.
    ASSERT_TRUE(GpuAddGravity(b, Vec3(0.0f, 0.0f, -0.1f)));
    const std::vector<float> w = Download(b.w, b.wCount);
    const std::vector<float> weights = Download(b.wWeight, b.wCount);
    int32_t pushed = 0;
    for (size_t n = 0; n < w.size(); ++n) {
        EXPECT_EQ(w[n], weights[n] > 1e-6f ? -0.1f : 0.0f) << n;
        pushed += weights[n] > 1e-6f;
    }
    EXPECT_EQ(pushed, 8);
}

// A lone particle beside a collider wall (the distance grows with x) is a
// droplet: it marks nothing on the grid and keeps its own velocity plus
// gravity, the pull along the wall reduced by adhesion.
TEST_F(GpuTransferEdges, ALoneDropletOnAColliderKeepsItsOwnVelocity) {
    GpuBackend& b = *backend_;
    std::vector<float> distance(b.cellCount);
    for (int32_t k = 0; k < kNz; ++k) {
        for (int32_t j = 0; j < kNy; ++j) {
            for (int32_t i = 0; i < kNx; ++i) {
                // The distance is set at cell centres and grows half as fast as x: 0.0625 for i =
                // 0 and 0.1875 for i = 1. At the particle, 0.6 cells in, linear interpolation
                // gives 0.075, or 0.3 cells from the wall.
                distance[size_t(i + kNx * (j + kNy * k))] = (float(i) + 0.5f) * 0.5f * kDx;
            }
        }
    }
    Upload(b.colliderDist, distance);
    std::vector<Vec3> still(b.cellCount);
    Upload(b.colliderVel, still);
    // The distance and velocity arrays are filled by hand, so the flag that announces colliders
    // has to be set by hand too.
    b.collidersPresent = 1;
    Particle particle;
    particle.position = b.origin + Vec3(0.6f * kDx, 2.5f * kDx, 1.5f * kDx);
    UploadParticles({particle});
    ASSERT_TRUE(GpuParticlesToGrid(b, b.colliderDist));
    const std::vector<float> weights = Download(b.uWeight, b.uCount);
    EXPECT_EQ(*std::max_element(weights.begin(), weights.end()), 0.0f) << "no splat";

    struct Case {
        float adhesion;
        // Without adhesion the droplet takes the full gravity step; with full adhesion 0.18 x 0.05
        // = 0.009 of it is left.
        float fallPerGravityStep;  // of dt x gravity
    };
    for (const Case c : {Case{0.0f, 1.0f}, Case{1.0f, 0.18f * 0.05f}}) {
        // The case before has already given the particle a velocity and moved it, so each case
        // uploads the resting particle again.
        UploadParticles({particle});
        GridToParticleParams params;
        params.dt = 1.0f / 600.0f;
        params.dropletAdhesion = c.adhesion;
        ASSERT_TRUE(GpuGridToParticles(b, params));
        const Particle after = Download(b.particles, 1).front();
        // params.gravity is a positive strength and the pull is towards -z, hence the minus sign.
        EXPECT_NEAR(after.velocity.z, -c.fallPerGravityStep * params.dt * params.gravity, 1e-6f)
            << c.adhesion;
        // The wall's normal is along x, so neither adhesion nor the collider may push the droplet
        // sideways.
        EXPECT_NEAR(after.velocity.x, 0.0f, 1e-6f) << c.adhesion;
    }
}

TEST_F(GpuTransferEdges, ARefusedLaunchAnswersFalseAndTheNextCallWorks) {
    GpuBackend& b = *backend_;
    Particle particle;
    particle.position = b.origin + Vec3(0.3f, 0.3f, 0.3f);
    UploadParticles({particle});
    // Refuses the first to the fifth launch in turn, so a failure is reported from wherever in the
    // splat it happens. The hook is cleared after each call, before the next one is armed.
    for (int nth = 1; nth <= 5; ++nth) {
        cuda_emulation::FailNthCall(cuda_emulation::RuntimeCall::kLaunch, nth);
        EXPECT_FALSE(GpuParticlesToGrid(b, nullptr)) << nth;
        cuda_emulation::ResetHooks();
    }
    cuda_emulation::FailNthCall(cuda_emulation::RuntimeCall::kLaunch, 1);
    EXPECT_FALSE(GpuGridToParticles(b, GridToParticleParams{}));
    cuda_emulation::ResetHooks();
    // The second launch is refused, so gravity must check more than its first kernel. A zero
    // vector still launches.
    cuda_emulation::FailNthCall(cuda_emulation::RuntimeCall::kLaunch, 2);
    EXPECT_FALSE(GpuAddGravity(b, Vec3()));
    cuda_emulation::ResetHooks();
    // After all the refusals the same backend must work again without being rebuilt.
    EXPECT_TRUE(GpuParticlesToGrid(b, nullptr));
    EXPECT_TRUE(GpuGridToParticles(b, GridToParticleParams{}));
}

}  // namespace
}  // namespace df
