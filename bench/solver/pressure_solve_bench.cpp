// The CPU pressure projection (counts, divergence, surface fractions,
// red-black sweeps and the gradient step) at 64^3 and 128^3 cells, on one
// thread and on this machine's pool. Items are cell-iterations.

#include <benchmark/benchmark.h>

#include "GridCoreBenchScene.h"

namespace {

void SolvePressure(benchmark::State& state) {
    bench::GridCoreScene scene(int32_t(state.range(0)), int32_t(state.range(1)));
    df::LiquidSolver& solver = *scene.solver;
    const std::vector<float> u = solver.u, v = solver.v, w = solver.w;
    for (auto _ : state) {
        state.PauseTiming();
        solver.u = u;
        solver.v = v;
        solver.w = w;
        state.ResumeTiming();
        solver.SolvePressure(1.0f / 300.0f);
        benchmark::DoNotOptimize(solver.u.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * solver.CellCount() *
                            solver.settings.pressureIters);
    state.counters["threads"] = double(scene.pool->Participants());
}
BENCHMARK(SolvePressure)->Apply(bench::GridCoreSizes);

}  // namespace

BENCHMARK_MAIN();
