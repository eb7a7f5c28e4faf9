// The CPU pressure projection (counts, divergence, surface fractions,
// red-black sweeps and the gradient step) at 64^3 and 128^3 cells, on one
// thread and on this machine's pool. Items are cell-iterations.
//
// SolvePressureSweeps runs the engine's default 100 sweeps on one and two
// threads (pin the process to two cores with taskset) and reports the whole
// solve, its setup (everything but the sweeps), the sweeps' effective GB/s
// and their nanoseconds per cell of the fluid rows' spans per iteration, and
// the setup's parts in milliseconds per solve.

#include <benchmark/benchmark.h>

#include <chrono>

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

void SolvePressureSweeps(benchmark::State& state) {
    bench::GridCoreScene scene(int32_t(state.range(0)), int32_t(state.range(1)));
    df::LiquidSolver& solver = *scene.solver;
    solver.settings.pressureIters = 100;
    const std::vector<float> u = solver.u, v = solver.v, w = solver.w;
    const std::vector<float> pressure = solver.pressure;
    solver.cpuStageTimes = df::CpuStageTimes();
    double solveMs = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        solver.u = u;
        solver.v = v;
        solver.w = w;
        solver.pressure = pressure;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        solver.SolvePressure(1.0f / 300.0f);
        solveMs +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        benchmark::DoNotOptimize(solver.u.data());
    }
    const df::CpuStageTimes& times = solver.cpuStageTimes;
    const double solves = double(state.iterations());
    // The sweeps stream 32 bytes per span cell and iteration (16 per half-sweep).
    const double cellIterations = times.sweepBytes / 32.0;
    state.counters["threads"] = double(scene.pool->Participants());
    state.counters["setup_ms"] = (solveMs - times.pressureSweeps) / solves;
    state.counters["sweeps_ms"] = times.pressureSweeps / solves;
    state.counters["sweeps_GBps"] = times.sweepBytes / (times.pressureSweeps * 1e6);
    state.counters["ns_per_cell_iter"] = times.pressureSweeps * 1e6 / cellIterations;
    state.counters["rows_ms"] = times.pressureRows / solves;
    state.counters["nearest_ms"] = times.pressureNearest / solves;
    state.counters["copy_ms"] = times.pressureColourCopy / solves;
    state.counters["gradient_ms"] = times.pressureGradient / solves;
    state.counters["walls_ms"] = times.pressureWalls / solves;
}
BENCHMARK(SolvePressureSweeps)
    ->ArgNames({"cells", "threads"})
    ->Args({64, 1})
    ->Args({64, 2})
    ->Args({128, 1})
    ->Args({128, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
