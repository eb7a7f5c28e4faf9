// Whitewater emission and advection over a churning pool of 1M or 4M liquid
// particles (eight per cell in the bottom of a 128 x 128 x 64 grid) with a
// paddle of collider triangles sweeping through it: emission samples every
// fourth particle, advection moves the records one substep against the
// walls, the liquid cells and the binned paddle.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "solver/LiquidSolver.h"
#include "solver/ThreadPool.h"

namespace {

using df::Vec3;

// A vertical paddle of 2 x 16 quads across y at x = 0, moving along +x.
std::vector<df::ColliderTri> Paddle() {
    std::vector<df::ColliderTri> tris;
    const Vec3 velocity(400.0f, 0.0f, 0.0f);
    for (int j = 0; j < 16; ++j) {
        for (int k = 0; k < 2; ++k) {
            const Vec3 p0(0.0f, -40.0f + 5.0f * j, 8.0f * k);
            const Vec3 p1 = p0 + Vec3(0, 5, 0);
            const Vec3 p2 = p1 + Vec3(0, 0, 8);
            const Vec3 p3 = p0 + Vec3(0, 0, 8);
            tris.push_back({p0, p1, p2, velocity});
            tris.push_back({p0, p2, p3, velocity});
        }
    }
    return tris;
}

// A pool of `count` particles in the bottom cells with a swirling flow and
// per-particle noise, the grid built from them, the paddle binned and marked.
std::unique_ptr<df::LiquidSolver> ChurningPool(size_t count,
                                               const std::vector<df::ColliderTri>& paddle) {
    df::SolverSettings settings;
    settings.sizeX = settings.sizeY = 128.0f;
    settings.sizeZ = 64.0f;
    settings.cellSize = 1.0f;
    settings.useGpu = false;
    auto solver = std::make_unique<df::LiquidSolver>();
    solver->Init(settings);
    const float depth = float(count) / (8.0f * 128.0f * 128.0f);
    uint32_t state = 12345u;
    auto uniform = [&state] {
        state = state * 1664525u + 1013904223u;
        return float(state >> 8) / 16777216.0f;
    };
    solver->particles.resize(count);
    for (df::Particle& p : solver->particles) {
        p.position = {-63.0f + 126.0f * uniform(), -63.0f + 126.0f * uniform(),
                      1.0f + depth * uniform()};
        const float swirl = 150.0f;
        p.velocity = {-swirl * p.position.y / 64.0f + 120.0f * (uniform() - 0.5f),
                      swirl * p.position.x / 64.0f + 120.0f * (uniform() - 0.5f),
                      200.0f * (uniform() - 0.4f)};
    }
    solver->MarkSolidCells({});
    solver->ParticlesToGrid();
    solver->BinColliderTriangles(paddle);
    solver->MarkColliderCells(paddle);
    return solver;
}

// range(1): participants of the worker pool, 0 for the process-wide pool.
void EmitWhitewater(benchmark::State& state) {
    const std::vector<df::ColliderTri> paddle = Paddle();
    auto solver = ChurningPool(size_t(state.range(0)), paddle);
    std::unique_ptr<df::ThreadPool> pool;
    if (state.range(1) > 0) {
        pool = std::make_unique<df::ThreadPool>(int32_t(state.range(1)));
        solver->workerPool = pool.get();
    }
    const uint32_t rng = solver->rngState;
    size_t records = 0;
    for (auto _ : state) {
        solver->whitewater.clear();
        solver->rngState = rng;
        solver->emitCounter = 0;
        solver->EmitWhitewater(1.0f / 30.0f);
        records = solver->whitewater.size();
    }
    state.counters["records"] = double(records);
    state.counters["particles"] = double(solver->particles.size());
    solver->workerPool = nullptr;
}

void AdvectWhitewater(benchmark::State& state) {
    const std::vector<df::ColliderTri> paddle = Paddle();
    auto solver = ChurningPool(size_t(state.range(0)), paddle);
    for (int frame = 0; frame < 8; ++frame) {
        solver->EmitWhitewater(1.0f / 30.0f);
    }
    const std::vector<df::WhitewaterParticle> records = solver->whitewater;
    for (auto _ : state) {
        state.PauseTiming();
        solver->whitewater = records;
        state.ResumeTiming();
        solver->AdvectWhitewater(1.0f / 300.0f, nullptr, nullptr);
    }
    state.counters["records"] = double(records.size());
    state.counters["kept"] = double(solver->whitewater.size());
}

}  // namespace

BENCHMARK(EmitWhitewater)
    ->Args({1 << 20, 0})
    ->Args({4 << 20, 0})
    ->Args({1 << 20, 1})
    ->Args({4 << 20, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(AdvectWhitewater)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
