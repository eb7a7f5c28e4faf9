// One substep's particle advection (AdvectParticles: the moves, the removal
// of the dead and the spreading of crowded cells) over the grid-core scene,
// after a transfer back to the particles gave them the grid's velocity.
// Items are particle-substeps; the "spreading ms" counter is the share of
// the spreading (and the "spread ... ms" ones its parts), "moved" the
// particles it moved per substep.
// --benchmark_filter=Advect/cells:64/threads:1 runs one size.
// --benchmark_filter=Advect/cells:128/threads:[12] the runs on two cores.

#include <benchmark/benchmark.h>

#include "GridCoreBenchScene.h"

namespace {

void Advect(benchmark::State& state) {
    bench::GridCoreScene scene(int32_t(state.range(0)), int32_t(state.range(1)));
    df::LiquidSolver& solver = *scene.solver;
    const float dt = 1.0f / 300.0f;
    solver.GridToParticles(dt, 10);
    const std::vector<df::Particle> start = solver.particles;
    const df::CpuStageTimes before = solver.cpuStageTimes;
    for (auto _ : state) {
        state.PauseTiming();
        solver.particles = start;
        solver.sleepCounters.clear();
        state.ResumeTiming();
        solver.AdvectParticles(dt);
        benchmark::DoNotOptimize(solver.particles.data());
    }
    const double iterations = double(state.iterations());
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(start.size()));
    state.counters["particles"] = double(start.size());
    state.counters["threads"] = double(scene.pool->Participants());
    state.counters["spreading ms"] =
        (solver.cpuStageTimes.spreading - before.spreading) / iterations;
    state.counters["moved"] =
        double(solver.cpuStageTimes.spreadMoves - before.spreadMoves) / iterations;
    state.counters["spread counting ms"] =
        (solver.cpuStageTimes.spreadCounting - before.spreadCounting) / iterations;
    state.counters["spread blocks ms"] =
        (solver.cpuStageTimes.spreadBlocks - before.spreadBlocks) / iterations;
    state.counters["spread walk ms"] =
        (solver.cpuStageTimes.spreadWalk - before.spreadWalk) / iterations;
}
BENCHMARK(Advect)->Apply(bench::GridCoreSizes);
// One and two threads at 128^3 for a run pinned to two cores (taskset).
BENCHMARK(Advect)
    ->ArgNames({"cells", "threads"})
    ->Args({128, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
