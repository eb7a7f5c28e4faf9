// The grid force passes of a substep on the benchmark scene: gravity with
// viscous smoothing, and the surface turbulence (depth sweeps and the curl
// noise on the faces near the surface). Items are cells.

#include <benchmark/benchmark.h>

#include "GridCoreBenchScene.h"

namespace {

void GravityWithViscosity(benchmark::State& state) {
    bench::GridCoreScene scene(int32_t(state.range(0)), int32_t(state.range(1)));
    df::LiquidSolver& solver = *scene.solver;
    solver.settings.viscosity = 1.0f;
    for (auto _ : state) {
        solver.AddGravity(1.0f / 300.0f);
        benchmark::DoNotOptimize(solver.u.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * solver.CellCount());
    state.counters["threads"] = double(scene.pool->Participants());
}
BENCHMARK(GravityWithViscosity)->Apply(bench::GridCoreSizes);

void Turbulence(benchmark::State& state) {
    bench::GridCoreScene scene(int32_t(state.range(0)), int32_t(state.range(1)));
    df::LiquidSolver& solver = *scene.solver;
    solver.settings.turbulenceStrength = 0.2f;
    solver.settings.turbulenceSize = 6.0f;
    float time = 0.0f;
    for (auto _ : state) {
        solver.ApplyTurbulence(1.0f / 300.0f, time);
        time += 0.01f;
        benchmark::DoNotOptimize(solver.u.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * solver.CellCount());
    state.counters["threads"] = double(scene.pool->Participants());
}
BENCHMARK(Turbulence)->Apply(bench::GridCoreSizes);

}  // namespace

BENCHMARK_MAIN();
