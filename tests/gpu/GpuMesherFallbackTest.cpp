// The solver's surface meshing with a device: the GPU mesher first, then the
// device level set with the CPU extraction, then the CPU path. A failed
// runtime call anywhere in the GPU mesher leaves no trace: the frame is the
// one a CPU-only solver builds.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "gpu/GpuBackend.h"
#include "platform/cuda/EmulatedDevice.h"
#include "surface/MeshParameters.h"
#include "tests/gpu/MesherScenes.h"
#include "tests/surface/MeshChecks.h"

namespace df {
namespace {

using cuda_emulation::RuntimeCall;

constexpr float kDx = 0.5f;
constexpr int32_t kCells = 16;

// A ball clear of the four lowest node layers, where the device level set
// and the CPU splat are the same bit for bit.
std::vector<Particle> FloatingBall(const LiquidSolver& solver) {
    return testing::BallOfParticles(solver, Vec3(8.0f, 8.5f, 9.0f), 3.0f);
}

FrameData CpuOnlyFrame() {
    auto cpu = testing::MakeMesherSolver(kCells, kDx, false);
    cpu->particles = FloatingBall(*cpu);
    FrameData frame;
    cpu->BuildSurfaceMesh(frame);
    return frame;
}

void ExpectSameFrame(const FrameData& actual, const FrameData& expected) {
    EXPECT_EQ(actual.vertices, expected.vertices);
    EXPECT_EQ(actual.indices, expected.indices);
    EXPECT_EQ(actual.normals, expected.normals);
    EXPECT_EQ(actual.vertexVelocities, expected.vertexVelocities);
}

bool MeshOnDevice(LiquidSolver& solver, FrameData& frame) {
    const MeshParameters p =
        ComputeMeshParameters(solver.settings.viscosity, solver.settings.surfaceTension, kDx);
    return GpuBuildSurfaceMesh(solver.GpuHolder(), solver.particles, p.kernelRadius,
                               p.particleRadius, frame.vertices, frame.normals,
                               frame.vertexVelocities, frame.indices, solver.settings.stillLeveling,
                               solver.settings.filmThicknessBias, solver.settings.borderSmooth,
                               p.smoothingRounds, nullptr);
}

struct RuntimeFailure {
    std::string name;
    RuntimeCall call;
    int nth;
    int times;  // 1: only the mesher's call; many: the level set's calls fail too
};

void PrintTo(const RuntimeFailure& c, std::ostream* os) {
    *os << c.name;
}

class GpuMesherFallback : public ::testing::TestWithParam<RuntimeFailure> {
protected:
    cuda_emulation::ScopedDevice device_;
};

TEST_P(GpuMesherFallback, FailedMesherCallGivesTheCpuOnlyFrame) {
    const RuntimeFailure& failure = GetParam();
    const FrameData expected = CpuOnlyFrame();
    {
        // The mesher alone answers false and leaves its outputs empty.
        auto solver = testing::MakeMesherSolver(kCells, kDx, true);
        solver->particles = FloatingBall(*solver);
        cuda_emulation::FailNthCall(failure.call, failure.nth, failure.times);
        FrameData frame;
        EXPECT_FALSE(MeshOnDevice(*solver, frame));
        EXPECT_TRUE(frame.vertices.empty() && frame.indices.empty() && frame.normals.empty() &&
                    frame.vertexVelocities.empty());
        cuda_emulation::ResetHooks();
    }
    auto solver = testing::MakeMesherSolver(kCells, kDx, true);
    solver->particles = FloatingBall(*solver);
    cuda_emulation::FailNthCall(failure.call, failure.nth, failure.times);
    FrameData frame;
    solver->BuildSurfaceMesh(frame);
    ExpectSameFrame(frame, expected);
}

constexpr int kAlways = 1000000;

INSTANTIATE_TEST_SUITE_P(
    EachRuntimeCall, GpuMesherFallback,
    ::testing::Values(RuntimeFailure{"ParticleArray", RuntimeCall::kMalloc, 1, 1},
                      RuntimeFailure{"EveryAllocation", RuntimeCall::kMalloc, 1, kAlways},
                      RuntimeFailure{"ParticleUpload", RuntimeCall::kMemcpyAsync, 1, 1},
                      RuntimeFailure{"CounterReadBack", RuntimeCall::kMemcpyAsync, 2, 1},
                      RuntimeFailure{"MeshDownload", RuntimeCall::kMemcpyAsync, 4, 1},
                      RuntimeFailure{"CounterWait", RuntimeCall::kStreamSynchronize, 1, 1},
                      RuntimeFailure{"DownloadWait", RuntimeCall::kStreamSynchronize, 2, 1},
                      RuntimeFailure{"EveryWait", RuntimeCall::kStreamSynchronize, 1, kAlways},
                      RuntimeFailure{"FirstLaunch", RuntimeCall::kLaunch, 1, 1},
                      RuntimeFailure{"SmoothingLaunch", RuntimeCall::kLaunch, 12, 1},
                      RuntimeFailure{"ExtractionLaunch", RuntimeCall::kLaunch, 48, 1},
                      RuntimeFailure{"EveryLaunch", RuntimeCall::kLaunch, 1, kAlways}),
    [](const ::testing::TestParamInfo<RuntimeFailure>& info) { return info.param.name; });

class GpuMesherTolerates : public ::testing::TestWithParam<RuntimeFailure> {
protected:
    cuda_emulation::ScopedDevice device_;
};

// Failures the mesher works around keep its own mesh.
TEST_P(GpuMesherTolerates, FailureKeepsTheDeviceMesh) {
    const RuntimeFailure& failure = GetParam();
    FrameData expected, frame;
    {
        auto solver = testing::MakeMesherSolver(kCells, kDx, true);
        solver->particles = FloatingBall(*solver);
        ASSERT_TRUE(MeshOnDevice(*solver, expected));
    }
    auto solver = testing::MakeMesherSolver(kCells, kDx, true);
    solver->particles = FloatingBall(*solver);
    cuda_emulation::FailNthCall(failure.call, failure.nth, failure.times);
    ASSERT_TRUE(MeshOnDevice(*solver, frame));
    ExpectSameFrame(frame, expected);
}

INSTANTIATE_TEST_SUITE_P(
    EachRuntimeCall, GpuMesherTolerates,
    ::testing::Values(RuntimeFailure{"PinnedStaging", RuntimeCall::kMallocHost, 1, kAlways},
                      RuntimeFailure{"TuningUpload", RuntimeCall::kCopyToSymbol, 1, kAlways}),
    [](const ::testing::TestParamInfo<RuntimeFailure>& info) { return info.param.name; });

TEST(GpuMesherChain, DeviceMeshIsClosedAndTheCpuOnlyFrameWithoutDevice) {
    cuda_emulation::ScopedDevice device;
    auto solver = testing::MakeMesherSolver(kCells, kDx, true);
    solver->particles = FloatingBall(*solver);
    FrameData onDevice, cpuOnly = CpuOnlyFrame();
    solver->BuildSurfaceMesh(onDevice);
    test::ExpectClosedAndConsistentlyOriented(onDevice);
    EXPECT_EQ(testing::EulerCharacteristic(onDevice), 2);
    // The device mesh is not the CPU one: the GPU mesher made it.
    EXPECT_NE(onDevice.vertices.size(), cpuOnly.vertices.size());
}

}  // namespace
}  // namespace df
