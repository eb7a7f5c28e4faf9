// The ocean mesh build at the default detail (full: N = 1000, J = 200, 1.8
// million vertices; viewport: N = 100, J = 20): the layout, the spacing and
// the per-vertex surface with crest foam, on one thread and on the chunk
// threads (up to 16). Sampling the spectrum itself is timed in ocean_fft.

#include <benchmark/benchmark.h>

#include <vector>

#include "ocean/OceanMeshSurface.h"

namespace {

void BuildMesh(benchmark::State& state, float detail) {
    const int32_t threads = int32_t(state.range(0));
    const df::OceanChunkOptions options{threads, nullptr};
    df::OceanSpectrum spectrum;
    const df::OceanSpectrumParams params;
    spectrum.EvaluateCpu(params, 3.0f);
    df::OceanMeshCounts counts;
    df::ComputeOceanMeshCounts(1000, 500, detail, counts);
    std::vector<float> positions(3 * size_t(counts.vertices));
    std::vector<float> colours(positions.size());
    std::vector<float> uvs(positions.size());
    df::OceanMeshLayout layout;
    df::OceanSurfaceInputs in;
    in.layout = &layout;
    in.spectrum = &spectrum;
    in.params = params;
    in.detailHalfSize = 5000.0f;
    in.outerHalfSize = 90000.0f;
    in.detailRadius = 5000.0f;
    in.crestFoam = 0.5f;
    const df::OceanSurfaceOutputs out{positions.data(), colours.data(), uvs.data()};
    for (auto _ : state) {
        df::LayOutOceanMesh(counts, in.detailHalfSize, in.outerHalfSize, layout, options);
        df::ComputeOceanSpacing(layout, options);
        df::ParallelOceanChunks(
            counts.vertices,
            [&](int64_t first, int64_t end) { df::EvaluateOceanChunk(in, out, first, end); },
            options);
        benchmark::DoNotOptimize(positions.data());
    }
    state.SetItemsProcessed(state.iterations() * counts.vertices);
    state.counters["threads"] = double(df::OceanChunkCount(counts.vertices, options));
}

void BM_OceanMeshFullDetail(benchmark::State& state) {
    BuildMesh(state, 1.0f);
}
BENCHMARK(BM_OceanMeshFullDetail)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OceanMeshViewport(benchmark::State& state) {
    BuildMesh(state, 0.1f);
}
BENCHMARK(BM_OceanMeshViewport)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
