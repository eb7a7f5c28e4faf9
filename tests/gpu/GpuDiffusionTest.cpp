// The device's plain diffusion kernels against the CPU's viscous smoothing,
// which runs two such steps on every face array: with no gravity, no solid
// cell and no closed wall, the CPU's gravity stage is the smoothing alone,
// and two steps of the kernels must give its bits.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "gpu/DiffusionKernels.h"
#include "gpu/LaunchGeometry.h"
#include "platform/cuda/EmulatedDevice.h"
#include "solver/LiquidSolver.h"
#include "tests/gpu/DeviceCopies.h"

namespace df {
namespace {

using testing::Download;
using testing::Upload;

struct DiffusionCase {
    const char* name;
    int32_t nx, ny, nz;
    float viscosity;
};

void PrintTo(const DiffusionCase& c, std::ostream* out) {
    *out << c.name;
}

// A face field with structure on every axis, different per array.
std::vector<float> Field(size_t count, float phase) {
    std::vector<float> values(count);
    for (size_t n = 0; n < count; ++n) {
        values[n] = 40.0f * std::sin(0.7f * float(n) + phase) + 3.0f * float(n % 5);
    }
    return values;
}

// The CPU path: an open box, no gravity and no particles, so its gravity
// stage smooths and changes nothing else.
struct CpuSmoothing {
    std::unique_ptr<LiquidSolver> solver = std::make_unique<LiquidSolver>();

    CpuSmoothing(const DiffusionCase& c, float dt) {
        SolverSettings settings;
        settings.cellSize = 1.0f;
        settings.sizeX = float(c.nx);
        settings.sizeY = float(c.ny);
        settings.sizeZ = float(c.nz);
        settings.closedX = settings.closedY = settings.closedBottom = settings.closedTop = false;
        settings.gravity = 0.0f;
        settings.viscosity = c.viscosity;
        settings.useGpu = false;
        EXPECT_TRUE(solver->Init(settings));
        solver->MarkSolidCells({});
        solver->u = Field(solver->u.size(), 0.0f);
        solver->v = Field(solver->v.size(), 1.0f);
        solver->w = Field(solver->w.size(), 2.0f);
        solver->AddGravity(dt);
    }
};

class GpuDiffusion : public ::testing::TestWithParam<DiffusionCase> {};

TEST_P(GpuDiffusion, TwoStepsAreTheCpuViscousSmoothing) {
    const DiffusionCase& c = GetParam();
    const float dt = 1.0f / 300.0f;
    const CpuSmoothing cpu(c, dt);
    const LiquidSolver& s = *cpu.solver;
    ASSERT_EQ(s.nx, c.nx);

    const cuda_emulation::ScopedDevice device;
    // The smoothing's own diffusion number: viscosity above 50 smooths as 50.
    const float a = std::min(c.viscosity, 50.0f) * dt * 15.0f;
    using Kernel = void (*)(int, int, int, float, const float*, float*);
    struct Array {
        Kernel kernel;
        std::vector<float> start;
        const std::vector<float>& cpu;
    };
    const Array arrays[3] = {{kDiffuseU, Field(s.u.size(), 0.0f), s.u},
                             {kDiffuseV, Field(s.v.size(), 1.0f), s.v},
                             {kDiffuseW, Field(s.w.size(), 2.0f), s.w}};
    for (int axis = 0; axis < 3; ++axis) {
        const Array& array = arrays[axis];
        const size_t count = array.start.size();
        float* ping = nullptr;
        float* pong = nullptr;
        ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&ping), count * sizeof(float)), cudaSuccess);
        ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&pong), count * sizeof(float)), cudaSuccess);
        Upload(ping, array.start);
        const dim3 grid = FaceNodeGrid(c.nx, c.ny, c.nz);
        DF_LAUNCH(array.kernel, grid, GridBlock(), 0, nullptr)(c.nx, c.ny, c.nz, a, ping, pong);
        DF_LAUNCH(array.kernel, grid, GridBlock(), 0, nullptr)(c.nx, c.ny, c.nz, a, pong, ping);
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        const std::vector<float> gpu = Download(ping, count);
        cudaFree(ping);
        cudaFree(pong);
        ASSERT_EQ(gpu.size(), array.cpu.size());
        size_t differ = 0;
        for (size_t n = 0; n < count; ++n) {
            differ += std::memcmp(&gpu[n], &array.cpu[n], sizeof(float)) != 0 ? 1 : 0;
        }
        EXPECT_EQ(differ, 0u) << "faces of axis " << axis << " that differ from the CPU's";
        EXPECT_NE(gpu, array.start) << "axis " << axis << " was diffused";
    }
}

INSTANTIATE_TEST_SUITE_P(Grids, GpuDiffusion,
                         ::testing::Values(DiffusionCase{"thin_liquid", 7, 5, 4, 0.05f},
                                           DiffusionCase{"honey", 6, 6, 9, 2.0f},
                                           DiffusionCase{"viscosity_past_the_cap", 5, 8, 6, 80.0f},
                                           DiffusionCase{"smallest_grid", 4, 4, 4, 1.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

// Faces on the boundary of their own axis are copied, whatever their
// neighbours hold.
TEST(GpuDiffusionBoundary, FacesOnTheirOwnAxisBoundaryAreCopied) {
    const cuda_emulation::ScopedDevice device;
    const int32_t nx = 4, ny = 3, nz = 5;
    const size_t count = size_t(nx) * size_t(ny) * size_t(nz + 1);
    std::vector<float> in(count, 0.0f);
    for (int32_t j = 0; j < ny; ++j) {
        for (int32_t i = 0; i < nx; ++i) {
            in[size_t(i + nx * j)] = 7.0f;                     // k = 0
            in[size_t(i + nx * (j + ny * nz))] = -5.0f;        // k = nz
            in[size_t(i + nx * (j + ny * (nz / 2)))] = 30.0f;  // a layer inside
        }
    }
    float* from = nullptr;
    float* to = nullptr;
    ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&from), count * sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&to), count * sizeof(float)), cudaSuccess);
    Upload(from, in);
    DF_LAUNCH(kDiffuseW, FaceNodeGrid(nx, ny, nz), GridBlock(), 0, nullptr)
    (nx, ny, nz, 0.5f, from, to);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<float> out = Download(to, count);
    cudaFree(from);
    cudaFree(to);
    for (int32_t j = 0; j < ny; ++j) {
        for (int32_t i = 0; i < nx; ++i) {
            EXPECT_EQ(out[size_t(i + nx * j)], 7.0f);
            EXPECT_EQ(out[size_t(i + nx * (j + ny * nz))], -5.0f);
            // Inside, the raised layer spreads to the one below it.
            EXPECT_GT(out[size_t(i + nx * (j + ny * (nz / 2 - 1)))], 0.0f);
            EXPECT_LT(out[size_t(i + nx * (j + ny * (nz / 2)))], 30.0f);
        }
    }
}

}  // namespace
}  // namespace df
