// The smoothing stage of the device level set and its history blend.

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <vector>

#include "gpu/GpuBackend.h"
#include "gpu/LevelSetArithmetic.h"
#include "gpu/MeshKernels.h"
#include "platform/cuda/EmulatedDevice.h"
#include "tests/gpu/DeviceCopies.h"

namespace df {
namespace {

using cuda_emulation::CallCount;
using cuda_emulation::RuntimeCall;
using testing::Download;
using testing::Upload;

// Checks the smoothing stage and the history blend by their effect on a phi field held on the
// emulated device. The LevelingCase rows test the mapping from settings to filter iterations and
// strength without touching a device. The fixture builds a backend, uploads zero velocities and a
// bumpy surface, and keeps that surface in phi_ as the host reference. A test then queues one
// stage, and either counts kernel launches to see which passes ran or downloads phi and compares
// it with phi_.
struct LevelingCase {
    const char* name;
    float stillLeveling;
    int32_t viscousRounds;
    int32_t iterations;
    float strength;
};

// GoogleTest finds this overload by argument-dependent lookup, so a failing case prints its name
// rather than the bytes of the struct.
void PrintTo(const LevelingCase& c, std::ostream* os) {
    *os << c.name;
}

class LevelingPlan : public ::testing::TestWithParam<LevelingCase> {};

// Iterations rise with the setting (2, 3, 4 and 14 at 0, 0.5, 1 and 5), and 9 gives the same
// result as 5, so the setting saturates. Viscous rounds override it: 5 with three rounds gives the
// same pair as 0.
TEST_P(LevelingPlan, IterationsAndStrengthFollowTheSetting) {
    const LevelingCase& c = GetParam();
    const Leveling leveling = LevelingFor(c.stillLeveling, c.viscousRounds);
    EXPECT_EQ(leveling.iterations, c.iterations);
    EXPECT_FLOAT_EQ(leveling.strength, c.strength);
}

INSTANTIATE_TEST_SUITE_P(Settings, LevelingPlan,
                         ::testing::Values(LevelingCase{"Off", 0.0f, 0, 2, 0.0f},
                                           LevelingCase{"Default", 5.0f, 0, 14, 0.92f},
                                           LevelingCase{"One", 1.0f, 0, 4, 0.85f},
                                           LevelingCase{"Half", 0.5f, 0, 3, 0.7f},
                                           LevelingCase{"AboveTheRange", 9.0f, 0, 14, 0.92f},
                                           LevelingCase{"ViscousLiquid", 5.0f, 3, 2, 0.0f}),
                         [](const ::testing::TestParamInfo<LevelingCase>& info) {
                             // The name becomes part of the test's name, so it must be unique and
                             // hold only letters and digits.
                             return info.param.name;
                         });

class GpuSmoothing : public ::testing::Test {
protected:
    // Counts cells, so an axis has 13 nodes and the node loops run to kN inclusive with a stride
    // of kN + 1.
    static constexpr int32_t kN = 12;
    static constexpr float kDx = 0.5f;

    void SetUp() override {
        ASSERT_TRUE(CreateGpuBackend(&backend_, kN, kN, kN, kDx, Vec3()));
        GpuBackend& b = *backend_;
        b.collidersPresent = 0;
        // Zero face velocities make the liquid still; the test of fast liquid overwrites u
        // afterwards.
        Upload(b.u, std::vector<float>(b.uCount, 0.0f));
        Upload(b.v, std::vector<float>(b.vCount, 0.0f));
        Upload(b.w, std::vector<float>(b.wCount, 0.0f));
        // A tilted, bumpy surface near the middle height.
        phi_.resize(b.nodeCount);
        for (int32_t k = 0; k <= kN; ++k) {
            for (int32_t j = 0; j <= kN; ++j) {
                for (int32_t i = 0; i <= kN; ++i) {
                    // The height is in cells and stays between 5.5 and 6.5. At i = j = 0 it is
                    // 6.2, so node k = 6 gets (6 - 6.2) x 0.5 = -0.1: negative is inside the
                    // liquid.
                    const float height =
                        6.0f + 0.3f * std::sin(1.7f * float(i)) + 0.2f * std::cos(2.3f * float(j));
                    phi_[size_t(NodeAt(i, j, k, kN + 1, kN + 1))] = (float(k) - height) * kDx;
                }
            }
        }
        Upload(b.phi, phi_);
    }
    void TearDown() override { DestroyGpuBackend(&backend_); }

    std::vector<float> Phi() { return Download(backend_->phi, backend_->nodeCount); }

    // Constructed before SetUp and destroyed after TearDown, so the emulated device exists for the
    // backend's whole life.
    cuda_emulation::ScopedDevice device_;
    GpuBackend* backend_ = nullptr;
    std::vector<float> phi_;
};

TEST_F(GpuSmoothing, DefaultLevelingRunsFourteenIterationsOfTheFilters) {
    const int before = CallCount(RuntimeCall::kLaunch);
    ASSERT_TRUE(QueueSmoothingStage(*backend_, SmoothingStage{0, 5.0f, 0.0f, nullptr}));
    // Two wall passes, then x and y in every iteration and z in the first three.
    EXPECT_EQ(CallCount(RuntimeCall::kLaunch) - before, 2 + 14 * 2 + 3);
    // The launch count shows only that the passes ran; this shows that they altered the field.
    EXPECT_NE(Phi(), phi_);
}

TEST_F(GpuSmoothing, ViscousRoundsAddWallAndBandPassesAndNoLeveling) {
    const int before = CallCount(RuntimeCall::kLaunch);
    ASSERT_TRUE(QueueSmoothingStage(*backend_, SmoothingStage{3, 5.0f, 1.0f, nullptr}));
    // Eighteen launches. The levelling setting of 5 is overridden by the viscous rounds, so two
    // iterations are left instead of fourteen, and both fall within the first three, which include
    // z.
    EXPECT_EQ(CallCount(RuntimeCall::kLaunch) - before, (3 + 2) + 3 + (2 * 2 + 2) + 2 * 2);
}

TEST_F(GpuSmoothing, NoLevelingNoBorderAndNoCollidersChangeNothing) {
    ASSERT_TRUE(QueueSmoothingStage(*backend_, SmoothingStage{0, 0.0f, 0.0f, nullptr}));
    // Compared bit for bit: a pass that still runs at zero strength must hand back its input
    // without rounding.
    EXPECT_EQ(Phi(), phi_);
}

TEST_F(GpuSmoothing, BandPassesNeverChangeTheSidesOfTheNodeGrid) {
    ASSERT_TRUE(QueueSmoothingStage(*backend_, SmoothingStage{4, 0.0f, 0.0f, nullptr}));
    const std::vector<float> phi = Phi();
    int changedInside = 0;
    for (int32_t k = 0; k <= kN; ++k) {
        for (int32_t j = 0; j <= kN; ++j) {
            for (int32_t i = 0; i <= kN; ++i) {
                const size_t node = size_t(NodeAt(i, j, k, kN + 1, kN + 1));
                // A node with index 0 or 12 on at least one axis: 866 of the 2197 nodes, which
                // leaves 1331 inside.
                const bool side = i == 0 || j == 0 || k == 0 || i == kN || j == kN || k == kN;
                if (side) {
                    ASSERT_EQ(phi[node], phi_[node]) << i << " " << j << " " << k;
                } else if (phi[node] != phi_[node]) {
                    ++changedInside;
                }
            }
        }
    }
    // Without this the test would also pass if the band passes did nothing at all.
    EXPECT_GT(changedInside, 0);
}

TEST_F(GpuSmoothing, LevelingFlattensAStillSurface) {
    ASSERT_TRUE(QueueSmoothingStage(*backend_, SmoothingStage{0, 5.0f, 0.0f, nullptr}));
    const std::vector<float> phi = Phi();
    // The bumps of the surface height along x shrink.
    auto bumpiness = [&](const std::vector<float>& field) {
        // Adds eight differences along one row, from i = 2 to i = 10, away from the sides. At a
        // fixed k, phi differs between neighbours by the height difference times dx, so the sum
        // measures the surface's bumps.
        float sum = 0.0f;
        const int32_t k = 6;
        for (int32_t i = 2; i < kN - 2; ++i) {
            const float here = field[size_t(NodeAt(i, 6, k, kN + 1, kN + 1))];
            const float next = field[size_t(NodeAt(i + 1, 6, k, kN + 1, kN + 1))];
            sum += std::fabs(next - here);
        }
        return sum;
    };
    EXPECT_LT(bumpiness(phi), 0.5f * bumpiness(phi_));
}

TEST_F(GpuSmoothing, StabilisationBlendsSlowSmallChangesOnly) {
    GpuBackend& b = *backend_;
    // Other nodes keep a history equal to phi, so only nodes 0 and 1 have anything to blend.
    std::vector<float> previous = phi_;
    previous[0] += 0.1f * kDx;  // small: blended by a fifth
    previous[1] += 0.4f * kDx;  // large: the history restarts
    Upload(b.phiPrev, previous);
    ASSERT_TRUE(QueueStabilizePhi(b, true, nullptr));
    const std::vector<float> phi = Phi();
    const std::vector<float> history = Download(b.phiPrev, b.nodeCount);
    // The history is 0.05 above phi here, and a fifth of that, 0.01, is added.
    EXPECT_FLOAT_EQ(phi[0], phi_[0] + 0.2f * 0.1f * kDx);
    EXPECT_EQ(phi[1], phi_[1]);
    // The blended value becomes the new history, so the next blend starts from what was output.
    EXPECT_EQ(history[0], phi[0]);
    EXPECT_EQ(history[1], phi_[1]);

    // The first call changed both fields, so both are uploaded again before the second.
    Upload(b.phi, phi_);
    Upload(b.phiPrev, previous);
    // With false the old history is ignored: phi stays as it is and the history is refilled from
    // it.
    ASSERT_TRUE(QueueStabilizePhi(b, false, nullptr));
    EXPECT_EQ(Phi(), phi_);
    EXPECT_EQ(Download(b.phiPrev, b.nodeCount), phi_);
}

TEST_F(GpuSmoothing, StabilisationLeavesFastLiquidAlone) {
    GpuBackend& b = *backend_;
    Upload(b.u, std::vector<float>(b.uCount, 2.4f * kDx + 0.01f));  // beyond twice the limit
    std::vector<float> previous = phi_;
    // The same small change that still liquid blends, so only the speed can keep phi unchanged.
    previous[0] += 0.1f * kDx;
    Upload(b.phiPrev, previous);
    ASSERT_TRUE(QueueStabilizePhi(b, true, nullptr));
    EXPECT_EQ(Phi(), phi_);
}

}  // namespace
}  // namespace df
