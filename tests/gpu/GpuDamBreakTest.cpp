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
#include "solver/XorShift.h"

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

// The dam break at the engine's default stepping (its substeps and pressure
// sweeps), in a closed box of 1 cm cells 24 x 12 x 18: the column fills the
// first quarter to 60 % of the height, one particle per half-cell jittered
// inside the middle half of it, as sources and fills place them.
SolverSettings DefaultStepSettings(bool gpu) {
    SolverSettings settings;
    settings.cellSize = 1.0f;
    settings.sizeX = 24.0f;
    settings.sizeY = 12.0f;
    settings.sizeZ = 18.0f;
    settings.closedX = settings.closedY = settings.closedBottom = settings.closedTop = true;
    settings.useGpu = gpu;
    settings.whitewaterOn = false;
    settings.colourMix = 0.0f;
    return settings;
}

std::vector<Particle> JitteredColumn(const LiquidSolver& solver) {
    uint32_t state = 2463534242u;
    auto offset = [&] {
        state = XorShift32(state);
        return 0.25f + 0.5f * UniformOf(state);
    };
    std::vector<Particle> particles;
    const float half = 0.5f * solver.dx;
    for (int32_t k = 2; k < 2 * 10; ++k) {
        for (int32_t j = 2; j < 2 * 11; ++j) {
            for (int32_t i = 2; i < 2 * 6; ++i) {
                Particle p;
                const float x = float(i) + offset();
                const float y = float(j) + offset();
                p.position = solver.origin + half * Vec3(x, y, float(k) + offset());
                particles.push_back(p);
            }
        }
    }
    return particles;
}

// How much room the liquid takes: the cells holding particles, and the mean
// count of those whose six neighbours all hold particles or are walls.
struct LiquidVolume {
    size_t occupiedCells = 0;
    double interiorDensity = 0.0;
};

LiquidVolume VolumeOf(const LiquidSolver& solver) {
    const int32_t nx = solver.nx, ny = solver.ny, nz = solver.nz;
    std::vector<int32_t> counts(size_t(nx) * size_t(ny) * size_t(nz), 0);
    for (const Particle& p : solver.particles) {
        const Vec3 g = (p.position - solver.origin) / solver.dx;
        const int32_t i = int32_t(std::floor(g.x)), j = int32_t(std::floor(g.y));
        const int32_t k = int32_t(std::floor(g.z));
        if (i >= 0 && j >= 0 && k >= 0 && i < nx && j < ny && k < nz) {
            ++counts[size_t(i + nx * (j + ny * k))];
        }
    }
    auto held = [&](int32_t i, int32_t j, int32_t k) {
        const bool wall = i < 1 || j < 1 || k < 1 || i > nx - 2 || j > ny - 2 || k > nz - 2;
        return wall || counts[size_t(i + nx * (j + ny * k))] > 0;
    };
    LiquidVolume volume;
    int64_t interiorParticles = 0;
    size_t interiorCells = 0;
    for (int32_t k = 1; k < nz - 1; ++k) {
        for (int32_t j = 1; j < ny - 1; ++j) {
            for (int32_t i = 1; i < nx - 1; ++i) {
                const int32_t count = counts[size_t(i + nx * (j + ny * k))];
                if (count == 0) {
                    continue;
                }
                ++volume.occupiedCells;
                if (held(i - 1, j, k) && held(i + 1, j, k) && held(i, j - 1, k) &&
                    held(i, j + 1, k) && held(i, j, k - 1) && held(i, j, k + 1)) {
                    interiorParticles += count;
                    ++interiorCells;
                }
            }
        }
    }
    volume.interiorDensity =
        interiorCells > 0 ? double(interiorParticles) / double(interiorCells) : 0.0;
    return volume;
}

TEST(GpuDamBreak, AtTheDefaultSubstepsTheGpuPathKeepsTheVolumeAsTheCpuPathDoes) {
#if defined(__SANITIZE_THREAD__)
    // As above: the thread checker's clock storage does not last through
    // this many fiber switches; the frame step's threads meet in the
    // smaller tests.
    GTEST_SKIP();
#endif
    const cuda_emulation::ScopedDevice device;
    const int32_t sampleEvery = 5;
    const int32_t frames = 15;  // half a second: the front has hit the far wall
    std::vector<LiquidVolume> samples[2];
    for (const bool gpu : {false, true}) {
        auto solver = std::make_unique<LiquidSolver>();
        ASSERT_TRUE(solver->Init(DefaultStepSettings(gpu)));
        ASSERT_EQ(solver->HasActiveGpu(), gpu);
        ASSERT_EQ(solver->settings.substeps, SolverSettings().substeps);
        solver->particles = JitteredColumn(*solver);
        for (int32_t frame = 1; frame <= frames; ++frame) {
            solver->StepFrame({}, {}, ForceFunctor(), nullptr, nullptr);
            ASSERT_EQ(solver->gpuParticlesCurrent, gpu) << "frame " << frame << " ran on its path";
            if (frame % sampleEvery == 0) {
                samples[gpu].push_back(VolumeOf(*solver));
            }
        }
    }
    const std::vector<LiquidVolume>& cpu = samples[0];
    const std::vector<LiquidVolume>& gpu = samples[1];
    ASSERT_EQ(cpu.size(), gpu.size());
    for (size_t n = 0; n < cpu.size(); ++n) {
        const int32_t frame = int32_t(n + 1) * sampleEvery;
        EXPECT_NEAR(double(gpu[n].occupiedCells), double(cpu[n].occupiedCells),
                    0.03 * double(cpu[n].occupiedCells))
            << "occupied cells at frame " << frame;
        EXPECT_NEAR(gpu[n].interiorDensity, cpu[n].interiorDensity, 0.03 * cpu[n].interiorDensity)
            << "interior particles per cell at frame " << frame;
        EXPECT_GT(cpu[n].interiorDensity, 7.5) << "frame " << frame;
    }
}

}  // namespace
}  // namespace df
