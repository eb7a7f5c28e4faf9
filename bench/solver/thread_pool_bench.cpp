// Cost of the two parallel loop forms against a serial loop, on a memory-bound
// body (a scaled add over floats) like the solver's face and particle loops.

#include <benchmark/benchmark.h>

#include <vector>

#include "solver/ThreadPool.h"

namespace {

// Each benchmark fills two arrays once, then has every timed iteration run the same body over the
// whole range, so the results differ by how that range is handed out. The body holds references,
// so the vectors must outlive it.
struct ScaledAdd {
    std::vector<float>& out;
    const std::vector<float>& in;
    template <class Index>
    void operator()(Index begin, Index end) const {
        for (Index i = begin; i < end; ++i) {
            // With in at 2, each pass adds 1: an element goes 1, 2, 3 and stops at 2^24, where
            // float rounding drops the added 1.
            out[size_t(i)] += 0.5f * in[size_t(i)];
        }
    }
};

void Serial(benchmark::State& state) {
    const auto n = size_t(state.range(0));
    std::vector<float> out(n, 1.0f), in(n, 2.0f);
    ScaledAdd body{out, in};
    for (auto _ : state) {
        body(size_t{0}, n);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}

void PoolParallelFor(benchmark::State& state) {
    const auto n = int32_t(state.range(0));
    std::vector<float> out(size_t(n), 1.0f), in(size_t(n), 2.0f);
    ScaledAdd body{out, in};
    df::ThreadPool& pool = df::GetThreadPool();
    for (auto _ : state) {
        pool.ParallelFor(n, body);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
    state.counters["participants"] = pool.Participants();
}

void SpawnedThreads(benchmark::State& state) {
    const auto n = uint64_t(state.range(0));
    std::vector<float> out(n, 1.0f), in(n, 2.0f);
    ScaledAdd body{out, in};
    for (auto _ : state) {
        df::SpawnParallelFor(n, body);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}

BENCHMARK(Serial)->Arg(4096)->Arg(1 << 20)->Arg(1 << 24);
// Wall time, because the default CPU time covers the main thread and would miss work done on
// others. At 1 << 24 each array takes 64 MiB.
BENCHMARK(PoolParallelFor)->Arg(4096)->Arg(1 << 20)->Arg(1 << 24)->UseRealTime();
BENCHMARK(SpawnedThreads)->Arg(4096)->Arg(1 << 20)->Arg(1 << 24)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
