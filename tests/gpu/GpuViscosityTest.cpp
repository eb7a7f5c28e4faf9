/*
 * Checks the viscous sweeps that smooth face velocities on the device, on a small grid whose
 * fields are written by hand instead of splatted from particles. Each test adjusts the fields or
 * the sweep settings, runs GpuViscousSweeps and reads the faces back. Together they cover open
 * flow, closed sides, a solid cell with and without wall stick, and runtime calls that are
 * refused. SetUp fills the device fields the tests rely on and is also called in the middle of a
 * test to get a new backend.
 */
#include <gtest/gtest.h>
#include <ostream>

#include <cmath>
#include <string>
#include <vector>

#include "gpu/GpuBackend.h"
#include "gpu/Transfer.h"
#include "platform/cuda/EmulatedDevice.h"
#include "solver/CellTypes.h"
#include "tests/gpu/DeviceCopies.h"

namespace df {
namespace {

using cuda_emulation::RuntimeCall;
using testing::Download;
using testing::Upload;

// An 8 x 6 x 6 grid of unit cells whose faces all carry liquid, flowing
// along x at 2 cells per second.
class GpuViscosity : public ::testing::Test {
protected:
    static constexpr int32_t kNx = 8, kNy = 6, kNz = 6;

    void SetUp() override {
        ASSERT_TRUE(CreateGpuBackend(&backend_, kNx, kNy, kNz, 1.0f, Vec3()));
        GpuBackend& b = *backend_;
        Upload(b.u, std::vector<float>(b.uCount, 2.0f));
        Upload(b.v, std::vector<float>(b.vCount, 0.0f));
        Upload(b.w, std::vector<float>(b.wCount, 0.0f));
        // A weight of 1 marks a face as carrying liquid. These weights normally come from a splat,
        // which never runs here.
        Upload(b.uWeight, std::vector<float>(b.uCount, 1.0f));
        Upload(b.vWeight, std::vector<float>(b.vCount, 1.0f));
        Upload(b.wWeight, std::vector<float>(b.wCount, 1.0f));
        Upload(b.cellType, std::vector<uint8_t>(b.cellCount, kFluidCell));
        Upload(b.colliderVel, std::vector<Vec3>(b.cellCount, Vec3()));
    }
    void TearDown() override {
        DestroyGpuBackend(&backend_);
        EXPECT_EQ(cuda_emulation::LiveDeviceBytes(), 0u);
    }
    float U(const std::vector<float>& u, int32_t i, int32_t j, int32_t k) const {
        return u[size_t(i + (kNx + 1) * (j + kNy * k))];
    }

    cuda_emulation::ScopedDevice device_;
    GpuBackend* backend_ = nullptr;
};

TEST_F(GpuViscosity, UniformFlowAwayFromWallsStaysUniform) {
    ViscousSweeps sweeps;
    sweeps.alpha = 3.0f;
    sweeps.iterations = 6;
    ASSERT_TRUE(GpuViscousSweeps(*backend_, sweeps));
    for (const float value : Download(backend_->u, backend_->uCount)) {
        // Averaging equal neighbours gives 2 back whatever alpha is, so only rounding may show.
        // The w faces are sums of zeros and must stay exactly zero.
        EXPECT_NEAR(value, 2.0f, 1e-5f);
    }
    for (const float value : Download(backend_->w, backend_->wCount)) {
        EXPECT_EQ(value, 0.0f);
    }
}

TEST_F(GpuViscosity, ClosedWallsHoldTheirFacesAndSlowTheFlowBesideThem) {
    ViscousSweeps sweeps;
    // The first flag closes both ends along x, as the checks at face 0 and face kNx show.
    sweeps.sides = {true, false, false, false};
    sweeps.alpha = 3.0f;
    sweeps.iterations = 6;
    ASSERT_TRUE(GpuViscousSweeps(*backend_, sweeps));
    const std::vector<float> u = Download(backend_->u, backend_->uCount);
    EXPECT_EQ(U(u, 0, 2, 2), 0.0f);
    EXPECT_EQ(U(u, kNx, 2, 2), 0.0f);
    // The held wall faces slow their neighbours, and repeated sweeps carry the effect inwards, so
    // the speed rises from 0 at the wall and is still below 2 at the second face.
    EXPECT_GT(U(u, 1, 2, 2), 0.0f);
    EXPECT_LT(U(u, 1, 2, 2), U(u, 2, 2, 2));
    EXPECT_LT(U(u, 2, 2, 2), 2.0f);
}

// The faces of a solid cell carry its collider velocity with full wall
// stick, and are solved freely with none; faces without liquid are left.
struct SolidCase {
    // Also becomes the test's name, so it may hold letters and digits only.
    const char* name;
    float wallStick;
    bool heldAtCollider;
};
// googletest finds this by argument type; without it a failing case would be printed as raw bytes.
void PrintTo(const SolidCase& c, std::ostream* os) {
    *os << c.name;
}

// Adds only the parameter interface, because GpuViscosity already derives from ::testing::Test and
// a second copy of that base would be ambiguous.
class GpuViscositySolid : public GpuViscosity, public ::testing::WithParamInterface<SolidCase> {};

TEST_P(GpuViscositySolid, SolidFacesFollowTheWallStick) {
    GpuBackend& b = *backend_;
    std::vector<uint8_t> flags(b.cellCount, kFluidCell);
    std::vector<Vec3> velocity(b.cellCount, Vec3());
    // Cell (4, 3, 3), index 4 + 8 x (3 + 6 x 3) = 172. Its two sides along x are the u faces 4 and
    // 5 of the same row, which are checked below.
    const size_t solid = size_t(4 + kNx * (3 + kNy * 3));
    flags[solid] = kSolidCell;
    velocity[solid] = Vec3(5.0f, 0.0f, 0.0f);
    Upload(b.cellType, flags);
    Upload(b.colliderVel, velocity);
    std::vector<float> weights(b.uCount, 1.0f);
    weights[size_t(1 + (kNx + 1) * (1 + kNy * 1))] = 0.0f;
    Upload(b.uWeight, weights);
    std::vector<float> u(b.uCount, 2.0f);
    // The face given zero weight above also gets a value unlike the 2 around it, so a sweep that
    // wrote to it would be noticed.
    u[size_t(1 + (kNx + 1) * (1 + kNy * 1))] = 7.0f;
    Upload(b.u, u);

    ViscousSweeps sweeps;
    sweeps.alpha = 1.0f;
    sweeps.iterations = 4;
    sweeps.wallStick = GetParam().wallStick;
    ASSERT_TRUE(GpuViscousSweeps(b, sweeps));
    const std::vector<float> after = Download(b.u, b.uCount);
    EXPECT_EQ(U(after, 1, 1, 1), 7.0f) << "a face without liquid is not written";
    if (GetParam().heldAtCollider) {
        EXPECT_EQ(U(after, 4, 3, 3), 5.0f);
        EXPECT_EQ(U(after, 5, 3, 3), 5.0f);
    } else {
        // With no stick the collider's speed of 5 must not reach the face, which keeps the speed
        // of the flow around it.
        EXPECT_NEAR(U(after, 4, 3, 3), 2.0f, 1e-5f);
    }
}

INSTANTIATE_TEST_SUITE_P(Sticks, GpuViscositySolid,
                         ::testing::Values(SolidCase{"FullStick", 1.0f, true},
                                           SolidCase{"NoStick", 0.0f, false}),
                         [](const ::testing::TestParamInfo<SolidCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(GpuViscosity, EveryRefusedCallAnswersFalseAndTheNextCallWorks) {
    ViscousSweeps sweeps;
    sweeps.alpha = 1.0f;
    sweeps.iterations = 2;
    struct Failure {
        RuntimeCall call;
        int nth;
    };
    // The cases hit early and late calls, so a failure is noticed both before any work and well
    // into the sweeps: two iterations make at least twelve launches.
    for (const Failure failure :
         {Failure{RuntimeCall::kMalloc, 1}, Failure{RuntimeCall::kMalloc, 3},
          Failure{RuntimeCall::kMemcpyAsync, 2}, Failure{RuntimeCall::kLaunch, 1},
          Failure{RuntimeCall::kLaunch, 12}}) {
        if (failure.call == RuntimeCall::kMalloc) {
            // Start without the copies, so they are allocated in this call.
            DestroyGpuBackend(&backend_);
            SetUp();
        }
        // Armed after SetUp, so the count begins with the sweeps' own calls and not with the
        // allocations of a new backend.
        cuda_emulation::FailNthCall(failure.call, failure.nth);
        EXPECT_FALSE(GpuViscousSweeps(*backend_, sweeps))
            << int(failure.call) << " " << failure.nth;
        cuda_emulation::ResetHooks();
        // Runs on the backend that has just failed, so a half-finished call must leave it usable.
        // TearDown then checks that no device memory was lost.
        EXPECT_TRUE(GpuViscousSweeps(*backend_, sweeps));
    }
}

}  // namespace
}  // namespace df
