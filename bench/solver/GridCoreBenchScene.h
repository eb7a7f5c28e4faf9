#pragma once

// The grid-core benchmark scene: an n^3 grid of unit cells, closed walls,
// liquid filling the lower part at eight particles per cell, splatted and
// under gravity, with a pool of a chosen size.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

#include "solver/LiquidSolver.h"
#include "solver/ThreadPool.h"

namespace bench {

struct GridCoreScene {
    std::unique_ptr<df::ThreadPool> pool;
    std::unique_ptr<df::LiquidSolver> solver = std::make_unique<df::LiquidSolver>();

    // participants 0 means the process-wide pool's size for this machine.
    GridCoreScene(int32_t cells, int32_t participants) {
        const int32_t threads = participants > 0
                                    ? participants
                                    : df::ThreadPool::ParticipantsFor(df::HardwareThreads());
        pool = std::make_unique<df::ThreadPool>(threads);
        df::SolverSettings settings;
        settings.sizeX = settings.sizeY = settings.sizeZ = float(cells);
        settings.cellSize = 1.0f;
        settings.useGpu = false;
        settings.pressureIters = 20;
        solver->Init(settings);
        solver->workerPool = pool.get();
        // Liquid in cells 1 .. n-2 across and up to 44% of the height: about
        // 7 million particles at 128^3, under the solver's 8 million cap.
        const int32_t top = std::max(2, cells * 44 / 100);
        const float h = 0.5f;
        for (int32_t k = 2; k < 2 * top; ++k) {
            for (int32_t j = 2; j < 2 * (cells - 1); ++j) {
                for (int32_t i = 2; i < 2 * (cells - 1); ++i) {
                    df::Particle particle;
                    const float jitter = float((i * 7 + j * 13 + k * 29) % 17) / 17.0f - 0.5f;
                    particle.position =
                        solver->origin + df::Vec3((float(i) + 0.5f + 0.2f * jitter) * h,
                                                  (float(j) + 0.5f - 0.2f * jitter) * h,
                                                  (float(k) + 0.5f + 0.1f * jitter) * h);
                    particle.velocity = df::Vec3(2.0f * jitter, -jitter, 0.0f);
                    solver->particles.push_back(particle);
                }
            }
        }
        solver->MarkSolidCells({});
        solver->ParticlesToGrid();
        solver->AddGravity(1.0f / 300.0f);
    }
};

// 64^3 and 128^3 cells, each on one thread and on this machine's pool.
inline void GridCoreSizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"cells", "threads"})
        ->Args({64, 1})
        ->Args({64, 0})
        ->Args({128, 1})
        ->Args({128, 0})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(1.0);
}

}  // namespace bench
