// One substep's velocity transfer and particle motion (ParticlesToGrid,
// GridToParticles, AdvectParticles) at 64^3 and 128^3 cells with eight
// particles per fluid cell, on one thread and on this machine's pool.
// Items are particle-substeps.

#include <benchmark/benchmark.h>

#include "GridCoreBenchScene.h"

namespace {

void TransferAndAdvect(benchmark::State& state) {
    bench::GridCoreScene scene(int32_t(state.range(0)), int32_t(state.range(1)));
    df::LiquidSolver& solver = *scene.solver;
    const std::vector<df::Particle> start = solver.particles;
    const float dt = 1.0f / 300.0f;
    for (auto _ : state) {
        state.PauseTiming();
        solver.particles = start;
        solver.sleepCounters.clear();
        state.ResumeTiming();
        solver.ParticlesToGrid();
        solver.GridToParticles(dt, 10);
        solver.AdvectParticles(dt);
        benchmark::DoNotOptimize(solver.particles.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(start.size()));
    state.counters["particles"] = double(start.size());
    state.counters["threads"] = double(scene.pool->Participants());
}
BENCHMARK(TransferAndAdvect)->Apply(bench::GridCoreSizes);

}  // namespace

BENCHMARK_MAIN();
