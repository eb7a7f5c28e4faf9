// The same dam break through the solver's GPU path and its CPU path: the two
// solvers differ in their arithmetic order and their pressure sweeps, so the
// liquid is compared by what a user sees, not bit for bit.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include "gpu/GpuBackend.h"
#include "platform/cuda/EmulatedDevice.h"
#include "solver/LiquidSolver.h"

namespace df {
namespace {

constexpr int32_t kCells = 32;
constexpr int32_t kFrames = 10;
// A 1.28 m box of 4 cm cells: the column is still collapsing at frame 10.
constexpr float kCellSize = 4.0f;

SolverSettings DamSettings(bool gpu) {
    SolverSettings settings;
    settings.cellSize = kCellSize;
    settings.sizeX = settings.sizeY = settings.sizeZ = float(kCells) * kCellSize;
    settings.closedX = settings.closedY = settings.closedBottom = settings.closedTop = true;
    settings.substeps = 2;
    settings.pressureIters = 40;
    settings.useGpu = gpu;
    settings.whitewaterOn = false;
    settings.colourMix = 0.0f;
    return settings;
}

// A column over the first quarter of the box, 60 % of its height, 8 per cell.
std::vector<Particle> DamColumn(const LiquidSolver& solver) {
    std::vector<Particle> particles;
    for (int32_t k = 1; k < 20; ++k) {
        for (int32_t j = 1; j < kCells - 1; ++j) {
            for (int32_t i = 1; i < 9; ++i) {
                for (int32_t s = 0; s < 8; ++s) {
                    Particle p;
                    p.position = solver.origin +
                                 solver.dx * Vec3(float(i) + 0.25f + 0.5f * float(s & 1),
                                                  float(j) + 0.25f + 0.5f * float((s >> 1) & 1),
                                                  float(k) + 0.25f + 0.5f * float(s >> 2));
                    particles.push_back(p);
                }
            }
        }
    }
    return particles;
}

struct LiquidLook {
    size_t count = 0;
    size_t inWallLayers = 0;
    Vec3 centre;
    double kineticEnergy = 0.0;
    size_t fluidCells = 0;
};

LiquidLook Look(const LiquidSolver& solver) {
    LiquidLook look;
    look.count = solver.particles.size();
    std::set<std::tuple<int32_t, int32_t, int32_t>> cells;
    Vec3 sum;
    for (const Particle& p : solver.particles) {
        const Vec3 cell = (p.position - solver.origin) / solver.dx;
        const int32_t i = int32_t(std::floor(cell.x));
        const int32_t j = int32_t(std::floor(cell.y));
        const int32_t k = int32_t(std::floor(cell.z));
        const auto wall = [](int32_t index) { return index < 1 || index > kCells - 2; };
        if (wall(i) || wall(j) || wall(k)) {
            ++look.inWallLayers;
        }
        cells.insert({i, j, k});
        sum += p.position;
        look.kineticEnergy += 0.5 * double(Dot(p.velocity, p.velocity));
    }
    look.centre = sum / float(std::max<size_t>(look.count, 1));
    look.fluidCells = cells.size();
    return look;
}

LiquidLook RunDamBreak(bool gpu) {
    auto solver = std::make_unique<LiquidSolver>();
    EXPECT_TRUE(solver->Init(DamSettings(gpu)));
    EXPECT_EQ(solver->HasActiveGpu(), gpu);
    solver->particles = DamColumn(*solver);
    for (int32_t frame = 0; frame < kFrames; ++frame) {
        solver->StepFrame({}, {}, ForceFunctor(), nullptr, nullptr);
        EXPECT_EQ(solver->gpuParticlesCurrent, gpu) << "frame " << frame << " ran on its path";
    }
    return Look(*solver);
}

TEST(GpuDamBreak, TheGpuPathMovesTheLiquidAsTheCpuPathDoes) {
#if defined(__SANITIZE_THREAD__)
    // Ten frames of forty thousand particles wear out the thread checker's
    // clock storage with the device stand-in's fiber switches: it faults
    // inside its own fiber switch and then hangs while it reports. The
    // frame step's threads meet in the smaller tests.
    GTEST_SKIP();
#endif
    const cuda_emulation::ScopedDevice device;
    const size_t start = 8u * 30 * 19 * 8;
    const LiquidLook cpu = RunDamBreak(false);
    const LiquidLook gpu = RunDamBreak(true);
    EXPECT_EQ(cpu.count, start);
    EXPECT_EQ(gpu.count, start);
    EXPECT_EQ(gpu.inWallLayers, 0u);
    EXPECT_EQ(cpu.inWallLayers, 0u);
    EXPECT_LT(Length(gpu.centre - cpu.centre), kCellSize)
        << "gpu (" << gpu.centre.x << ", " << gpu.centre.y << ", " << gpu.centre.z << ") cpu ("
        << cpu.centre.x << ", " << cpu.centre.y << ", " << cpu.centre.z << ")";
    EXPECT_NEAR(gpu.kineticEnergy, cpu.kineticEnergy, 0.25 * cpu.kineticEnergy);
    EXPECT_NEAR(double(gpu.fluidCells), double(cpu.fluidCells), 0.1 * double(cpu.fluidCells));
    const float startX = -0.5f * float(kCells) * kCellSize + 5.0f * kCellSize;
    EXPECT_GT(gpu.centre.x, startX + kCellSize) << "the column collapses toward +x";
}

}  // namespace
}  // namespace df
