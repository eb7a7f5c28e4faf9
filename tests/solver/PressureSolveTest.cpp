#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "GridCoreScenes.h"
#include "gpu/GpuBackend.h"
#include "platform/cuda/EmulatedDevice.h"
#include "solver/CellTypes.h"
#include "solver/CrowdCorrection.h"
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

// One particle at `height` in each of the 2 x 2 columns inside the walls of
// a 4^3 box, marked and splatted, every face then at rest.
void PlaceLayer(LiquidSolver& solver, float height) {
    for (int32_t j = 1; j <= 2; ++j) {
        for (int32_t i = 1; i <= 2; ++i) {
            Particle particle;
            particle.position = solver.origin + Vec3(float(i) + 0.5f, float(j) + 0.5f, height);
            solver.particles.push_back(particle);
        }
    }
    solver.MarkSolidCells({});
    solver.ParticlesToGrid();
    std::fill(solver.u.begin(), solver.u.end(), 0.0f);
    std::fill(solver.v.begin(), solver.v.end(), 0.0f);
    std::fill(solver.w.begin(), solver.w.end(), 0.0f);
}

// A layer of liquid one cell thick across the floor of a closed 4^3 box
// (2 x 2 cells inside its walls) lifts off the floor, stretched: 0.5 at its
// floor faces, 2.5 at its top. Each cell's one particle lies 1.18 cells
// below the centre of the air cell above, so the free surface lies half a
// cell from the layer's centres, and the released floor faces are free
// surfaces on the faces, half a cell from them too. The suction that closes
// the stretch pulls both faces in alike, by 0.5: the layer moves on at the
// mean of the two, 1.5, and the floor does not draw it back. The side walls
// do not hold on either: released within the solve, as the suction turns
// on them, each lets its face go by as much, and the layer narrows.
TEST(SolvePressure, LiquidLeavingAFloorKeepsItsMomentum) {
    LiquidSolver solver;
    ASSERT_TRUE(solver.Init(GridSettings(4, 4, 4, 1.0f)));
    PlaceLayer(solver, 1.32f);
    for (int32_t j = 1; j <= 2; ++j) {
        for (int32_t i = 1; i <= 2; ++i) {
            solver.w[solver.WIndex(i, j, 1)] = 0.5f;  // between the floor and the liquid
            solver.w[solver.WIndex(i, j, 2)] = 2.5f;  // between the liquid and the air
        }
    }
    solver.SolvePressure(1.0f / 300.0f);
    for (int32_t j = 1; j <= 2; ++j) {
        for (int32_t i = 1; i <= 2; ++i) {
            EXPECT_NEAR(solver.w[solver.WIndex(i, j, 1)], 1.0f, 1e-4f) << i << " " << j;
            EXPECT_NEAR(solver.w[solver.WIndex(i, j, 2)], 2.0f, 1e-4f) << i << " " << j;
        }
    }
    // The faces on the side walls (x = 1 and 3, y = 1 and 3) move inward.
    for (int32_t n = 1; n <= 2; ++n) {
        EXPECT_NEAR(solver.u[solver.UIndex(1, n, 1)], 0.5f, 1e-4f) << n;
        EXPECT_NEAR(solver.u[solver.UIndex(3, n, 1)], -0.5f, 1e-4f) << n;
        EXPECT_NEAR(solver.v[solver.VIndex(n, 1, 1)], 0.5f, 1e-4f) << n;
        EXPECT_NEAR(solver.v[solver.VIndex(n, 3, 1)], -0.5f, 1e-4f) << n;
    }
}

// A closed box of 4 x 4 x nz unit cells without gravity, its solve on the
// CPU or handed to the device.
void InitClosedBoxWithoutGravity(LiquidSolver& solver, int32_t nz, bool useGpu) {
    SolverSettings settings = GridSettings(4, 4, nz, 1.0f);
    settings.closedTop = true;
    settings.gravity = 0.0f;
    settings.useGpu = useGpu;
    EXPECT_TRUE(solver.Init(settings));
    EXPECT_EQ(solver.HasActiveGpu(), useGpu);
}

// What the projection leaves of a fluid cell's divergence: the face sum
// after it (no cell of these scenes is crowded, so nothing else is meant to
// remain).
float LargestFluidDivergence(const LiquidSolver& s) {
    float largest = 0.0f;
    for (int32_t k = 0; k < s.nz; ++k) {
        for (int32_t j = 0; j < s.ny; ++j) {
            for (int32_t i = 0; i < s.nx; ++i) {
                if (s.cellType[s.CellIndex(i, j, k)] == kFluidCell) {
                    largest = std::max(largest, std::fabs(CellDivergence(s, i, j, k)));
                }
            }
        }
    }
    return largest;
}

// A layer of liquid one cell high across a closed 4^3 box (2 x 2 cells
// inside its walls), on the floor or under the ceiling, pressed against that
// wall in the last substep: the solve starts from that pressure (warm, 1 in
// every cell of the layer), under which the wall pushes back. Now the layer
// moves at 1 away from the wall or into it. Leaving, the pressure turns to
// suction within the solve: the wall lets go in that same solve and the
// layer leaves at its own speed. Pressing, the wall holds it. Either way no
// fluid cell keeps a divergence, and the CPU's solve and its hand-off to the
// device give the same faces.
TEST(SolvePressure, AWallLetsGoInTheSolveInWhichItsPressureTurnsToSuction) {
    struct Case {
        const char* name;
        int32_t layer;   // the layer's cell height; the wall lies beyond it
        float velocity;  // upward, before the projection, on both w faces
        float expected;  // the layer's upward speed after it
    };
    // The w faces below and above the layer, column by column.
    using Faces = std::vector<float>;
    auto projected = [](const Case& c, bool useGpu) {
        LiquidSolver solver;
        InitClosedBoxWithoutGravity(solver, 4, useGpu);
        // The free surface lies half a cell from the layer's centres (as in
        // LiquidLeavingAFloorKeepsItsMomentum), on the side away from the
        // wall.
        PlaceLayer(solver, c.layer == 1 ? 1.32f : 2.68f);
        for (int32_t j = 1; j <= 2; ++j) {
            for (int32_t i = 1; i <= 2; ++i) {
                EXPECT_EQ(solver.cellType[solver.CellIndex(i, j, c.layer)], kFluidCell);
                solver.w[solver.WIndex(i, j, c.layer)] = c.velocity;
                solver.w[solver.WIndex(i, j, c.layer + 1)] = c.velocity;
                // The warm start keeps 0.8 of the last solve's pressure.
                solver.pressure[solver.CellIndex(i, j, c.layer)] = 1.25f;
            }
        }
        solver.SolvePressure(1.0f / 300.0f);
        EXPECT_LT(LargestFluidDivergence(solver), 1e-5f) << c.name;
        Faces faces;
        for (int32_t j = 1; j <= 2; ++j) {
            for (int32_t i = 1; i <= 2; ++i) {
                faces.push_back(solver.w[solver.WIndex(i, j, c.layer)]);
                faces.push_back(solver.w[solver.WIndex(i, j, c.layer + 1)]);
            }
        }
        return faces;
    };
    const InstalledGpuBackend installed;
    cuda_emulation::ScopedDevice device;
    for (const Case& c :
         {Case{"leaving the floor", 1, 1.0f, 1.0f}, Case{"leaving the ceiling", 2, -1.0f, -1.0f},
          Case{"pressing on the floor", 1, -1.0f, 0.0f},
          Case{"pressing on the ceiling", 2, 1.0f, 0.0f}}) {
        const Faces cpu = projected(c, false);
        const Faces handedOff = projected(c, true);
        ASSERT_EQ(handedOff.size(), cpu.size());
        for (size_t n = 0; n < cpu.size(); ++n) {
            EXPECT_NEAR(cpu[n], c.expected, 1e-4f) << c.name;
            EXPECT_NEAR(handedOff[n], cpu[n], 1e-5f) << c.name;
        }
    }
}

// A layer of liquid one cell high fills a closed box of 2 x 2 cells inside
// the walls, air below it and a collider above, moving up or down. The
// collider holds the liquid back from moving into it, relative to its own
// velocity, and never pulls it: liquid falling from a still collider falls
// on, liquid rising slower than a collider moving up keeps its speed, and a
// collider moving down pushes the liquid down at its own speed. The CPU's
// solve and its hand-off to the device give the same faces.
TEST(SolvePressure, AColliderPushesLiquidButNeverPullsIt) {
    struct Case {
        float colliderSpeed;  // upward
        float liquidSpeed;    // upward, before the projection
        float expected;       // the liquid's speed after it
    };
    // The w faces of the four columns below and above the liquid.
    using Faces = std::vector<float>;
    auto projected = [](const Case& c, bool useGpu) {
        LiquidSolver solver;
        InitClosedBoxWithoutGravity(solver, 5, useGpu);
        // A square through the centres of layer 3's four inner cells, a cell
        // from every other cell that is not a wall.
        auto at = [&](float x, float y) { return solver.origin + Vec3(x, y, 3.5f); };
        const Vec3 velocity(0.0f, 0.0f, c.colliderSpeed);
        const std::vector<ColliderTri> collider = {
            ColliderTri{at(1.5f, 1.5f), at(2.5f, 1.5f), at(2.5f, 2.5f), velocity},
            ColliderTri{at(1.5f, 1.5f), at(2.5f, 2.5f), at(1.5f, 2.5f), velocity}};
        for (int32_t j = 1; j <= 2; ++j) {
            for (int32_t i = 1; i <= 2; ++i) {
                Particle particle;
                particle.position = solver.origin + Vec3(float(i) + 0.5f, float(j) + 0.5f, 2.5f);
                solver.particles.push_back(particle);
            }
        }
        solver.MarkSolidCells(collider);
        std::fill(solver.w.begin(), solver.w.end(), 0.0f);
        Faces faces;
        for (int32_t j = 1; j <= 2; ++j) {
            for (int32_t i = 1; i <= 2; ++i) {
                EXPECT_EQ(solver.cellType[solver.CellIndex(i, j, 1)], kAirCell);
                EXPECT_EQ(solver.cellType[solver.CellIndex(i, j, 2)], kFluidCell);
                EXPECT_EQ(solver.cellType[solver.CellIndex(i, j, 3)], kSolidCell);
                solver.w[solver.WIndex(i, j, 2)] = c.liquidSpeed;  // air | liquid
                solver.w[solver.WIndex(i, j, 3)] = c.liquidSpeed;  // liquid | collider
            }
        }
        const float dt = 1.0f / 300.0f;
        solver.AddGravity(dt);
        solver.SolvePressure(dt);
        for (int32_t j = 1; j <= 2; ++j) {
            for (int32_t i = 1; i <= 2; ++i) {
                faces.push_back(solver.w[solver.WIndex(i, j, 2)]);
                faces.push_back(solver.w[solver.WIndex(i, j, 3)]);
            }
        }
        return faces;
    };
    const InstalledGpuBackend installed;
    cuda_emulation::ScopedDevice device;
    for (const Case& c :
         {Case{0.0f, -1.0f, -1.0f}, Case{2.0f, 1.0f, 1.0f}, Case{-2.0f, 0.0f, -2.0f}}) {
        const Faces cpu = projected(c, false);
        const Faces handedOff = projected(c, true);
        ASSERT_EQ(handedOff.size(), cpu.size());
        for (size_t n = 0; n < cpu.size(); ++n) {
            EXPECT_NEAR(cpu[n], c.expected, 1e-4f) << c.colliderSpeed << " " << c.liquidSpeed;
            EXPECT_NEAR(handedOff[n], cpu[n], 1e-5f) << c.colliderSpeed << " " << c.liquidSpeed;
        }
    }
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
            result.deviceSolved =
                GpuSolvePressure(solver.GpuHolder(), 15, u, v, w, solver.divergence,
                                 solver.cellType, std::vector<uint8_t>(solver.cellType.size()), {});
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

// The outflow of cell (3, 3, 3) when it holds `centre` particles and the
// other cells of its 3 x 3 x 3 block hold `around` each, all at rest.
struct CrowdCase {
    int32_t centre;
    int32_t around;
    float expected;  // in units of dx / dt
};

TEST(SolvePressure, CrowdedLiquidGetsExtraOutflowAboveTheRestDensityMargin) {
    const float dt = 0.01f;
    const float reference = 9.0f;
    const CrowdCase cases[] = {
        {8, 8, 0.0f},                          // as sources and fills create it
        {9, 9, 0.0f},                          // within the spread of flowing liquid
        {20, 8, 0.0f},                         // a clump in liquid at rest density
        {10, 10, 0.06f * (1.0f / reference)},  // compressed liquid is pushed apart
        {20, 20, 0.06f * (11.0f / reference)},
        {48, 48, 0.24f},  // the cap: four references of excess
        {500, 500, 0.24f},
    };
    for (const CrowdCase& t : cases) {
        SolverSettings settings = GridSettings(7, 7, 7, 1.0f);
        settings.pressureIters = 0;
        LiquidSolver solver;
        ASSERT_TRUE(solver.Init(settings));
        for (int32_t k = 2; k <= 4; ++k) {
            for (int32_t j = 2; j <= 4; ++j) {
                for (int32_t i = 2; i <= 4; ++i) {
                    Particle particle;
                    particle.position = solver.Shape().CellCentre(i, j, k);
                    const bool centre = i == 3 && j == 3 && k == 3;
                    solver.particles.insert(solver.particles.end(),
                                            size_t(centre ? t.centre : t.around), particle);
                }
            }
        }
        solver.MarkSolidCells({});
        solver.ParticlesToGrid();
        solver.SolvePressure(dt);
        EXPECT_NEAR(solver.divergence[solver.CellIndex(3, 3, 3)], -t.expected * solver.dx / dt,
                    1e-4f)
            << t.centre << " among " << t.around;
    }
}

TEST(SolvePressure, TheCrowdBlockLeavesWallsOutAndCountsAirAsEmpty) {
    // One row of cells along a closed wall, each with 10 particles.
    SolverSettings settings = GridSettings(6, 6, 6, 1.0f);
    LiquidSolver solver;
    ASSERT_TRUE(solver.Init(settings));
    for (int32_t k = 1; k <= 2; ++k) {
        for (int32_t j = 1; j <= 4; ++j) {
            for (int32_t i = 1; i <= 4; ++i) {
                Particle particle;
                particle.position = solver.Shape().CellCentre(i, j, k);
                solver.particles.insert(solver.particles.end(), 10, particle);
            }
        }
    }
    solver.MarkSolidCells({});
    std::vector<uint16_t> counts(size_t(solver.CellCount()), 0);
    for (const Particle& p : solver.particles) {
        ++counts[size_t(CellIndexInside(solver.Shape(), p.position))];
    }
    auto block = [&](int32_t i, int32_t j, int32_t k) {
        return BlockParticleCount(counts.data(), solver.cellType.data(), 6, 6, 6, i, j, k);
    };
    // A floor corner: its block holds eight liquid cells, the rest is wall.
    EXPECT_EQ(block(1, 1, 1), 10.0f);
    // Under the free surface: the air cells above count as empty.
    EXPECT_NEAR(block(2, 2, 2), 10.0f * 18.0f / 27.0f, 1e-5f);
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
    // Gravity alone would reach 98 units/s in 30 substeps; liquid at the
    // density sources create is not pushed apart, so the pool settles and
    // sleeps.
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
