#include <gtest/gtest.h>

#include <cmath>

#include "GridCoreScenes.h"
#include "gpu/GpuBackend.h"
#include "platform/cuda/EmulatedDevice.h"
#include "solver/GpuBackendApi.h"
#include "solver/LiquidSolver.h"
#include "solver/ThreadPool.h"

namespace df {
namespace {

using testing::FillBlock;
using testing::GridSettings;

// The GPU library as the solver's backend for one scope.
struct InstalledGpuBackend {
    InstalledGpuBackend() { InstallGpuBackend(); }
    ~InstalledGpuBackend() { InstallGpuOperations(nullptr); }
};

float CellDivergence(const LiquidSolver& s, int32_t i, int32_t j, int32_t k) {
    return (s.u[s.UIndex(i + 1, j, k)] - s.u[s.UIndex(i, j, k)]) +
           (s.v[s.VIndex(i, j + 1, k)] - s.v[s.VIndex(i, j, k)]) +
           (s.w[s.WIndex(i, j, k + 1)] - s.w[s.WIndex(i, j, k)]);
}

// A pool in a closed 12^3 box with a swirl of velocities, splatted and
// ready for the projection.
void StirredPool(LiquidSolver& solver, int32_t iterations) {
    SolverSettings settings = GridSettings(12, 12, 12, 1.0f);
    settings.pressureIters = iterations;
    ASSERT_TRUE(solver.Init(settings));
    FillBlock(solver, 1, 1, 1, 11, 11, 7);
    for (Particle& p : solver.particles) {
        p.velocity = Vec3(std::sin(p.position.y), std::cos(p.position.x), 0.3f * p.position.x);
    }
    solver.MarkSolidCells({});
    solver.ParticlesToGrid();
    solver.AddGravity(1.0f / 300.0f);
}

// Root mean square of what the projection leaves of its right-hand side.
float ResidualAfterSolve(int32_t iterations) {
    LiquidSolver solver;
    StirredPool(solver, iterations);
    std::vector<float> before(size_t(solver.CellCount()), 0.0f);
    for (int32_t k = 0; k < solver.nz; ++k) {
        for (int32_t j = 0; j < solver.ny; ++j) {
            for (int32_t i = 0; i < solver.nx; ++i) {
                before[size_t(solver.CellIndex(i, j, k))] = CellDivergence(solver, i, j, k);
            }
        }
    }
    solver.SolvePressure(1.0f / 300.0f);
    double sum = 0.0;
    int32_t cells = 0;
    for (int32_t k = 0; k < solver.nz; ++k) {
        for (int32_t j = 0; j < solver.ny; ++j) {
            for (int32_t i = 0; i < solver.nx; ++i) {
                const int64_t c = solver.CellIndex(i, j, k);
                if (solver.cellType[c] != 1) {
                    continue;
                }
                // The crowding outflow is part of the target.
                const float outflow = before[size_t(c)] - solver.divergence[c];
                const double r = CellDivergence(solver, i, j, k) - outflow;
                sum += r * r;
                ++cells;
            }
        }
    }
    return float(std::sqrt(sum / std::max(cells, 1)));
}

TEST(SolvePressure, DivergenceFallsAsIterationsRise) {
    // Over-relaxation may raise the residual in the first few sweeps; from
    // ten iterations on every doubling must lower it.
    const float r0 = ResidualAfterSolve(0);
    const float r10 = ResidualAfterSolve(10);
    const float r20 = ResidualAfterSolve(20);
    const float r40 = ResidualAfterSolve(40);
    const float r80 = ResidualAfterSolve(80);
    EXPECT_LT(r20, r10);
    EXPECT_LT(r40, r20);
    EXPECT_LT(r80, r40);
    EXPECT_LT(r80, 1e-3f * r0);
}

TEST(SolvePressure, ZeroIterationsStillApplyTheWarmStartGradient) {
    LiquidSolver solver;
    StirredPool(solver, 40);
    const std::vector<float> u = solver.u, v = solver.v, w = solver.w;
    solver.SolvePressure(1.0f / 300.0f);
    solver.u = u;
    solver.v = v;
    solver.w = w;
    solver.settings.pressureIters = 0;
    solver.SolvePressure(1.0f / 300.0f);
    int32_t changed = 0;
    for (int32_t k = 2; k < 6; ++k) {
        for (int32_t j = 2; j < 10; ++j) {
            for (int32_t i = 2; i < 10; ++i) {
                const float expected =
                    u[solver.UIndex(i, j, k)] - (solver.pressure[solver.CellIndex(i, j, k)] -
                                                 solver.pressure[solver.CellIndex(i - 1, j, k)]);
                EXPECT_EQ(solver.u[solver.UIndex(i, j, k)], expected);
                changed += solver.u[solver.UIndex(i, j, k)] != u[solver.UIndex(i, j, k)];
            }
        }
    }
    EXPECT_GT(changed, 0);
}

// With a device whose pressure solve fails (its final wait reports an
// error), the CPU iterations run on the same divergence and give the
// CPU-only result bit for bit.
TEST(SolvePressure, AFailedDeviceSolveFallsBackToTheSameCpuResult) {
    struct Result {
        std::vector<float> u, pressure;
        bool gpuActive = false, deviceSolved = false;
    };
    auto projected = [](bool useGpu) {
        SolverSettings settings = GridSettings(10, 10, 10, 1.0f);
        settings.useGpu = useGpu;
        settings.pressureIters = 15;
        LiquidSolver solver;
        Result result;
        EXPECT_TRUE(solver.Init(settings));
        FillBlock(solver, 1, 1, 1, 9, 9, 5, Vec3(3.0f, -1.0f, 2.0f));
        solver.MarkSolidCells({});
        solver.ParticlesToGrid();
        solver.AddGravity(0.01f);
        result.gpuActive = solver.HasActiveGpu();
        if (result.gpuActive) {
            cuda_emulation::FailNthCall(cuda_emulation::RuntimeCall::kDeviceSynchronize, 1, 1000);
            std::vector<float> u = solver.u, v = solver.v, w = solver.w;
            result.deviceSolved = GpuSolvePressure(solver.GpuHolder(), 15, u, v, w,
                                                   solver.divergence, solver.cellType);
        }
        solver.SolvePressure(0.01f);
        result.u = solver.u;
        result.pressure = solver.pressure;
        return result;
    };
    const Result cpu = projected(false);
    const InstalledGpuBackend installed;
    cuda_emulation::ScopedDevice device;
    const Result fallback = projected(true);
    EXPECT_FALSE(cpu.gpuActive);
    ASSERT_TRUE(fallback.gpuActive);
    ASSERT_FALSE(fallback.deviceSolved);
    EXPECT_EQ(fallback.u, cpu.u);
    EXPECT_EQ(fallback.pressure, cpu.pressure);
}

// Without a GPU library installed the solver has no device, whatever the
// settings and the runtime say.
TEST(SolvePressure, WithoutAnInstalledBackendTheSolverStaysOnTheCpu) {
    ASSERT_EQ(InstalledGpuOperations(), nullptr);
    cuda_emulation::ScopedDevice device;
    SolverSettings settings = GridSettings(6, 6, 6, 1.0f);
    settings.useGpu = true;
    LiquidSolver solver;
    ASSERT_TRUE(solver.Init(settings));
    EXPECT_FALSE(IsCudaDeviceAvailable());
    EXPECT_FALSE(solver.HasActiveGpu());
}

TEST(SolvePressure, WithoutParticlesNothingChanges) {
    LiquidSolver solver;
    ASSERT_TRUE(solver.Init(GridSettings(8, 8, 8, 1.0f)));
    solver.MarkSolidCells({});
    std::fill(solver.u.begin(), solver.u.end(), 2.0f);
    solver.SolvePressure(0.01f);
    for (float value : solver.u) {
        ASSERT_EQ(value, 2.0f);
    }
    for (float value : solver.divergence) {
        ASSERT_EQ(value, 0.0f);
    }
}

TEST(SolvePressure, CrowdedCellsGetExtraOutflow) {
    const float dt = 0.01f;
    struct Case {
        int32_t particles;
        float expected;  // in units of dx / dt
    };
    const Case cases[] = {{7, 0.0f},
                          {8, 0.06f * (0.5f / 7.5f)},
                          {20, 0.06f * (12.5f / 7.5f)},
                          {38, 0.24f},
                          {500, 0.24f}};
    for (const Case& t : cases) {
        SolverSettings settings = GridSettings(6, 6, 6, 1.0f);
        settings.pressureIters = 0;
        LiquidSolver solver;
        ASSERT_TRUE(solver.Init(settings));
        Particle particle;
        particle.position = solver.Shape().CellCentre(3, 3, 3);
        solver.particles.assign(size_t(t.particles), particle);
        solver.MarkSolidCells({});
        solver.ParticlesToGrid();
        solver.SolvePressure(dt);
        EXPECT_NEAR(solver.divergence[solver.CellIndex(3, 3, 3)], -t.expected * solver.dx / dt,
                    1e-4f)
            << t.particles;
    }
}

TEST(SolvePressure, StillPoolInAClosedBoxComesToRest) {
    SolverSettings settings = GridSettings(8, 8, 10, 1.0f);
    settings.closedTop = true;
    settings.pressureIters = 40;
    LiquidSolver solver;
    ASSERT_TRUE(solver.Init(settings));
    ThreadPool serial(1);  // threads are covered elsewhere; keep this fast under sanitizers
    solver.workerPool = &serial;
    FillBlock(solver, 1, 1, 1, 7, 7, 6);  // floor to z = 6, eight per cell
    const size_t count = solver.particles.size();
    const float dt = 1.0f / 300.0f;
    float fastestEarly = 0.0f;
    for (int step = 0; step < 240; ++step) {
        testing::RunGridSubstep(solver, dt);
        for (const Particle& p : solver.particles) {
            fastestEarly = std::max(fastestEarly, step < 30 ? Length(p.velocity) : 0.0f);
        }
    }
    ASSERT_EQ(solver.particles.size(), count);
    // Gravity alone would reach 98 units/s in 30 substeps; the crowding
    // outflow of eight-per-cell liquid lifts the surface a little, then the
    // pool settles and sleeps.
    EXPECT_LT(fastestEarly, 10.0f);
    float top = 0.0f;
    for (const Particle& p : solver.particles) {
        ASSERT_EQ(p.velocity, Vec3()) << "still moving";
        top = std::max(top, p.position.z);
    }
    EXPECT_LT(top, 8.0f);
}

}  // namespace
}  // namespace df
