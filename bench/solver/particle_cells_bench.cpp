// Times the pass that finds every particle's cell and grid coordinates and
// counts the particles per cell, as the solid marking runs it each substep,
// over the particles of the solver scenes' dam break after a few frames.
//
//   particle_cells_bench [--cells N] [--frames N] [--threads N] [--repeats N]
//
// Prints the milliseconds per pass (the best and the mean of the repeats).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/solver/BenchArguments.h"
#include "solver/LiquidSolver.h"
#include "solver/ParticleCellCounts.h"
#include "solver/ThreadPool.h"

namespace {

// The particles of the solver scenes' dam break after `frames` frames: the
// block of liquid a volume source emits into a quarter of the box, then as
// the column collapses.
std::vector<df::Particle> DamParticles(int32_t cells, int32_t frames, df::ThreadPool& pool) {
    df::SolverSettings settings;
    settings.cellSize = 1.0f;
    settings.sizeX = settings.sizeY = settings.sizeZ = float(cells);
    settings.closedTop = true;
    settings.colourMix = 0.3f;
    df::LiquidSolver solver;
    if (!solver.Init(settings)) {
        return {};
    }
    solver.workerPool = &pool;
    df::EmitterDesc block;
    block.size = df::Vec3(0.125f * settings.sizeX, 0.5f * settings.sizeY, 0.3f * settings.sizeZ);
    block.centre = df::Vec3(-0.5f * settings.sizeX + block.size.x, 0.0f, block.size.z);
    for (int32_t frame = 0; frame < frames; ++frame) {
        solver.StepFrame(
            frame == 0 ? std::vector<df::EmitterDesc>{block} : std::vector<df::EmitterDesc>{}, {},
            df::ForceFunctor(), nullptr, nullptr);
    }
    return solver.particles;
}

}  // namespace

int main(int argc, char** argv) {
    int32_t cells = 128;
    int32_t threads = 1;
    int32_t repeats = 20;
    int32_t frames = 2;
    for (int argIndex = 1; argIndex + 1 < argc; argIndex += 2) {
        const std::optional<int32_t> value = bench::ParsePositive(argv[argIndex + 1], 4096);
        if (!value) {
            std::fprintf(stderr, "bad value %s\n", argv[argIndex + 1]);
            return 2;
        }
        if (std::strcmp(argv[argIndex], "--cells") == 0) {
            cells = *value;
        } else if (std::strcmp(argv[argIndex], "--threads") == 0) {
            threads = *value;
        } else if (std::strcmp(argv[argIndex], "--frames") == 0) {
            frames = *value;
        } else if (std::strcmp(argv[argIndex], "--repeats") == 0) {
            repeats = *value;
        } else {
            std::fprintf(stderr,
                         "usage: particle_cells_bench [--cells N] [--frames N] "
                         "[--threads N] [--repeats N]\n");
            return 2;
        }
    }
    df::ThreadPool pool(threads);
    const float half = 0.5f * float(cells);
    const df::GridShape grid{cells, cells, cells, 1.0f, df::Vec3(-half, -half, 0.0f)};
    const std::vector<df::Particle> particles = DamParticles(cells, frames, pool);
    df::ParticleCells particleCells;
    std::vector<df::Vec3> coordinates;
    const size_t cellCount = size_t(cells) * size_t(cells) * size_t(cells);
    double best = 1e30;
    double total = 0.0;
    uint64_t checksum = 0;
    for (int32_t repeat = 0; repeat <= repeats; ++repeat) {
        particleCells.clampedCounts.assign(cellCount, 0u);
        const auto start = std::chrono::steady_clock::now();
        df::FindUnsaturatedCellsAndCoordinates(pool, grid, particles, particleCells, coordinates);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        // The first pass touches the memory of the codes and coordinates.
        if (repeat > 0) {
            best = std::min(best, ms);
            total += ms;
        }
        checksum = 0;
        for (size_t cell = 0; cell < cellCount; ++cell) {
            checksum = checksum * 1099511628211ull + particleCells.clampedCounts[cell];
        }
    }
    std::printf(
        "particle cells: %zu particles, %d^3 cells, %d threads: best %.2f ms, mean %.2f ms"
        "  counts %016llx\n",
        particles.size(), cells, threads, best, total / repeats,
        static_cast<unsigned long long>(checksum));
    return 0;
}
