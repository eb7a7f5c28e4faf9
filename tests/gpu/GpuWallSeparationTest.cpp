// Liquid against closed walls, through the solver's CPU path and its GPU
// path on the device stand-in: a closed tank (every side solid, 2 cm cells,
// the engine's default stepping) holds a 10 cm slab across its ceiling and a
// still 10 cm pool across its floor. The walls may push liquid but never
// pull it: the slab falls as in free fall, the pool stays as it is, the
// liquid's mechanical energy never rises, and both paths agree.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "gpu/GpuBackend.h"
#include "platform/cuda/EmulatedDevice.h"
#include "solver/LiquidSolver.h"

namespace df {
namespace {

constexpr float kCell = 2.0f;       // cm
constexpr float kGravity = 981.0f;  // cm/s^2
constexpr int32_t kFrames = 9;      // 0.3 s at 30 frames per second

SolverSettings TankSettings(bool gpu) {
    SolverSettings settings;
    settings.sizeX = 40.0f;
    settings.sizeY = 16.0f;
    settings.sizeZ = 100.0f;
    settings.cellSize = kCell;
    settings.closedX = settings.closedY = settings.closedBottom = settings.closedTop = true;
    settings.useGpu = gpu;
    settings.whitewaterOn = false;
    return settings;
}

// Eight particles per cell at rest over the tank's inner cells from z0 to z1.
void FillLayer(LiquidSolver& solver, float z0, float z1) {
    const float inner = kCell;
    for (float z = z0 + 0.25f * kCell; z < z1; z += 0.5f * kCell) {
        for (float y = solver.origin.y + inner + 0.25f * kCell; y < -solver.origin.y - inner;
             y += 0.5f * kCell) {
            for (float x = solver.origin.x + inner + 0.25f * kCell; x < -solver.origin.x - inner;
                 x += 0.5f * kCell) {
                Particle p;
                p.position = Vec3(x, y, z);
                solver.particles.push_back(p);
            }
        }
    }
}

struct Layer {
    size_t count = 0;
    double meanZ = 0.0;
    size_t cells = 0;
};

// The particles above or below 25 cm: the slab falls to about 45 cm.
Layer LayerOf(const LiquidSolver& solver, bool upper) {
    Layer layer;
    std::set<int64_t> cells;
    for (const Particle& p : solver.particles) {
        if ((p.position.z > 25.0f) != upper) {
            continue;
        }
        ++layer.count;
        layer.meanZ += double(p.position.z);
        const Vec3 g = (p.position - solver.origin) / solver.dx;
        cells.insert(int64_t(g.x) + 64 * (int64_t(g.y) + 64 * int64_t(g.z)));
    }
    layer.meanZ /= double(layer.count > 0 ? layer.count : 1);
    layer.cells = cells.size();
    return layer;
}

// Kinetic and potential energy of the liquid per unit particle mass.
double EnergyOf(const LiquidSolver& solver) {
    double energy = 0.0;
    for (const Particle& p : solver.particles) {
        energy += 0.5 * double(Dot(p.velocity, p.velocity)) + double(kGravity * p.position.z);
    }
    return energy;
}

struct TankRun {
    Layer slabStart, slabEnd, poolStart, poolEnd;
    double largestEnergyRise = 0.0;
    double startEnergy = 0.0;
};

TankRun RunTank(bool gpu) {
    TankRun run;
    auto solver = std::make_unique<LiquidSolver>();
    EXPECT_TRUE(solver->Init(TankSettings(gpu)));
    EXPECT_EQ(solver->HasActiveGpu(), gpu);
    FillLayer(*solver, 88.0f, 98.0f);
    FillLayer(*solver, 2.0f, 12.0f);
    run.slabStart = LayerOf(*solver, true);
    run.poolStart = LayerOf(*solver, false);
    double energy = EnergyOf(*solver);
    run.startEnergy = energy;
    for (int32_t frame = 0; frame < kFrames; ++frame) {
        solver->StepFrame({}, {}, ForceFunctor(), nullptr, nullptr);
        EXPECT_EQ(solver->gpuParticlesCurrent, gpu) << "frame " << frame << " ran on its path";
        const double now = EnergyOf(*solver);
        run.largestEnergyRise = std::max(run.largestEnergyRise, now - energy);
        energy = now;
    }
    run.slabEnd = LayerOf(*solver, true);
    run.poolEnd = LayerOf(*solver, false);
    return run;
}

TEST(WallSeparation, ASlabFallsFromTheCeilingWhileAPoolStaysOnBothPaths) {
#if defined(__SANITIZE_THREAD__)
    // The device stand-in's fiber switches wear out the thread checker's
    // clock storage over frames of this size (see the dam-break twin test).
    GTEST_SKIP();
#endif
    const cuda_emulation::ScopedDevice device;
    const double freeFall = 0.5 * double(kGravity) * 0.3 * 0.3;
    TankRun runs[2];
    for (const bool gpu : {false, true}) {
        const TankRun& run = runs[gpu ? 1 : 0] = RunTank(gpu);
        const char* path = gpu ? "GPU" : "CPU";
        ASSERT_EQ(run.slabStart.count, 18u * 6 * 5 * 8) << path;
        EXPECT_EQ(run.slabEnd.count, run.slabStart.count) << path << ": the slab stays above";
        const double drop = run.slabStart.meanZ - run.slabEnd.meanZ;
        EXPECT_NEAR(drop, freeFall, 0.1 * freeFall) << path << ": the slab falls freely";
        EXPECT_NEAR(double(run.poolEnd.cells), double(run.poolStart.cells),
                    0.01 * double(run.poolStart.cells))
            << path << ": the pool keeps its cells";
        EXPECT_NEAR(run.poolEnd.meanZ, run.poolStart.meanZ, 0.01 * run.poolStart.meanZ)
            << path << ": the pool keeps its height";
        EXPECT_LE(run.largestEnergyRise, 0.0) << path << ": the liquid gains no energy";
    }
    // Both paths fill as many cells with as many particles each.
    for (const bool upper : {true, false}) {
        const Layer& cpu = upper ? runs[0].slabEnd : runs[0].poolEnd;
        const Layer& gpu = upper ? runs[1].slabEnd : runs[1].poolEnd;
        EXPECT_NEAR(double(gpu.cells), double(cpu.cells), 0.03 * double(cpu.cells)) << upper;
        const double cpuDensity = double(cpu.count) / double(cpu.cells);
        const double gpuDensity = double(gpu.count) / double(gpu.cells);
        EXPECT_NEAR(gpuDensity, cpuDensity, 0.03 * cpuDensity) << upper;
    }
}

}  // namespace
}  // namespace df
