// A run is refused when its estimate does not fit, so the estimate must not
// fall short of what the run really takes, nor overstate it far (it counts
// arrays a longer run grows into, such as the compaction's copies once
// particles leave through an open side, so a short run holds less). On the
// emulated device every allocation is counted: the backend's estimate for a
// GPU run exported frame by frame with its mesh is checked against the most
// device memory the run held at once.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "gpu/GpuBackend.h"
#include "platform/cuda/EmulatedDevice.h"
#include "solver/GpuBackendApi.h"
#include "solver/LiquidSolver.h"
#include "solver/MemoryNeed.h"
#include "surface/FrameData.h"

namespace df {
namespace {

struct InstalledGpuBackend {
    InstalledGpuBackend() { InstallGpuBackend(); }
    ~InstalledGpuBackend() { InstallGpuOperations(nullptr); }
};

struct DeviceScene {
    const char* name;
    bool closedTop;
    bool whitewater;
    // Upward speed of the block, in units per second.
    float throwUp;
};

void PrintTo(const DeviceScene& scene, std::ostream* os) {
    *os << scene.name;
}

class DeviceMemoryEstimate : public ::testing::TestWithParam<DeviceScene> {};

// A block of liquid released in a box, two frames stepped and exported with
// their meshes on the emulated device.
TEST_P(DeviceMemoryEstimate, CoversTheRunsPeakWithoutOverstatingIt) {
#if defined(__SANITIZE_THREAD__)
    // Whole frames on the device stand-in wear out the thread checker's
    // fiber support (see the dam break's test); the estimate has no threads
    // of its own to check.
    GTEST_SKIP();
#endif
    const InstalledGpuBackend installed;
    const cuda_emulation::ScopedDevice device;
    SolverSettings settings;
    settings.sizeX = 48.0f;
    settings.sizeY = 24.0f;
    settings.sizeZ = 24.0f;
    settings.cellSize = 1.0f;
    settings.substeps = 2;
    settings.pressureIters = 10;
    settings.closedTop = GetParam().closedTop;
    settings.whitewaterOn = GetParam().whitewater;
    EmitterDesc block;
    block.size = Vec3(6.0f, 12.0f, 6.0f);
    block.centre = Vec3(-18.0f, 0.0f, 6.0f);
    block.velocity = Vec3(0.0f, 0.0f, GetParam().throwUp);
    const std::vector<EmitterDesc> sources = {block};
    const uint64_t particles = EstimateFirstFillParticles(settings, sources, {}, false);

    LiquidSolver solver;
    ASSERT_TRUE(solver.Init(settings));
    ASSERT_TRUE(solver.HasActiveGpu());
    for (int frame = 0; frame < 2; ++frame) {
        solver.StepFrame(frame == 0 ? sources : std::vector<EmitterDesc>(), {}, ForceFunctor(),
                         nullptr, nullptr);
        ASSERT_TRUE(solver.gpuParticlesCurrent) << "the device refused frame " << frame;
        FrameData exported;
        solver.ExportFrameData(exported, true);
        ASSERT_GT(exported.indices.size(), 0u);
    }
    const uint64_t peak = cuda_emulation::PeakDeviceBytes();
    const uint64_t estimate =
        EstimateGpuBackendBytes(solver.nx, solver.ny, solver.nz, particles, settings, true);
    EXPECT_GE(estimate, peak);
    EXPECT_LE(estimate, 2 * peak) << "estimate " << estimate << ", peak " << peak;
}

INSTANTIATE_TEST_SUITE_P(Scenes, DeviceMemoryEstimate,
                         ::testing::Values(DeviceScene{"ClosedBox", true, false, 0.0f},
                                           DeviceScene{"ThrownOutOfTheTop", false, false, 300.0f},
                                           DeviceScene{"Whitewater", true, true, 0.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace df
