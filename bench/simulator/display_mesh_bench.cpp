// The simulator's viewport mesh for one frame of about a million vertices (a
// wavy 1000 x 1000 sheet with velocities and mixed-liquid colour words), in
// its three stages: copying the live frame into the display frame, smoothing
// it (level 1, the default), and building the host mesh with colours, masks
// and material ids. Second argument: 0 on the pool, 1 on one thread (the
// copy always runs on one thread). ms_per_Mvertex is the wall time per
// million vertices.
//
//   display_mesh_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

#include "simulator/LiquidViewportMesh.h"
#include "solver/ThreadPool.h"
#include "surface/LiquidMeshSmoothing.h"

namespace {

constexpr int kSide = 1000;

df::ThreadPool* PoolFor(const benchmark::State& state) {
    static df::ThreadPool one(1);
    return state.range(0) == 1 ? &one : &df::GetThreadPool();
}

const df::FrameData& Sheet() {
    static const df::FrameData sheet = [] {
        df::FrameData frame;
        for (int j = 0; j < kSide; ++j)
            for (int i = 0; i < kSide; ++i) {
                const float x = float(i) * 0.1f, y = float(j) * 0.1f;
                frame.vertices.push_back({x, y, 0.3f * std::sin(x) * std::cos(0.7f * y)});
                frame.vertexVelocities.push_back({1.0f, 0.5f, std::sin(x + y)});
                const std::uint32_t liquid = std::uint32_t(i / 250);
                frame.vertexColours.push_back(liquid << 24 | std::uint32_t(i % 256) << 16 |
                                              std::uint32_t(j % 256) << 8 | 0xFFu);
            }
        for (int j = 0; j + 1 < kSide; ++j)
            for (int i = 0; i + 1 < kSide; ++i) {
                const std::uint32_t a = std::uint32_t(j * kSide + i), c = a + kSide;
                frame.indices.insert(frame.indices.end(), {a, a + 1, c + 1, c + 1, c, a});
            }
        frame.colourWeights = true;
        return frame;
    }();
    return sheet;
}

void SetCounters(benchmark::State& state, double seconds) {
    const double vertices = double(Sheet().vertices.size()) * double(state.iterations());
    state.counters["ms_per_Mvertex"] = 1e3 * seconds / (vertices * 1e-6);
}

// Times run(frame) after prepare(frame) (untimed) on a fresh frame.
template <class Prepare, class Run>
void Timed(benchmark::State& state, Prepare prepare, Run run) {
    double seconds = 0.0;
    for (auto _ : state) {
        df::FrameData frame;
        prepare(frame);
        const auto start = std::chrono::steady_clock::now();
        run(frame);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(frame.vertices.data());
    }
    SetCounters(state, seconds);
}

void Nothing(df::FrameData&) {}

void BM_CopyLiveFrame(benchmark::State& state) {
    const df::FrameData& live = Sheet();
    Timed(state, Nothing, [&](df::FrameData& shown) {
        shown.vertices = live.vertices;
        shown.indices = live.indices;
        shown.vertexVelocities = live.vertexVelocities;
        shown.vertexColours = live.vertexColours;
        shown.colourWeights = live.colourWeights;
    });
}

void BM_SmoothLevelOne(benchmark::State& state) {
    df::ThreadPool& pool = *PoolFor(state);
    Timed(
        state, [](df::FrameData& frame) { frame = Sheet(); },
        [&](df::FrameData& frame) {
            df::SmoothLiquidMesh(frame, 1, false, 0, false, 30.0f, pool);
        });
}

void BM_BuildViewportMesh(benchmark::State& state) {
    df::ThreadPool* pool = PoolFor(state);
    const LiquidColors colours;
    Mesh mesh;
    Timed(state, Nothing,
          [&](df::FrameData&) { BuildLiquidViewportMesh(mesh, Sheet(), 0.01f, colours, pool); });
    state.counters["faces"] = double(mesh.getNumFaces());
}

BENCHMARK(BM_CopyLiveFrame)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_SmoothLevelOne)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_BuildViewportMesh)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
