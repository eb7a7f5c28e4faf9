// Render mesh data of a large cached surface: time per million vertices,
// without and with motion blur (velocities, hence a second voxel), with
// mixed liquid colours so every channel is written.

#include <benchmark/benchmark.h>

#include "render/RenderMeshData.h"
#include "tests/render/RenderFrames.h"

namespace {

const df::FrameData& LargeFrame() {
    static const df::FrameData frame = [] {
        df::FrameData f = GridFrame(1000, 10.0f, 1.0f);
        f.vertexColours.resize(f.vertices.size());
        f.vertexVelocities.resize(f.vertices.size());
        for (size_t i = 0; i < f.vertices.size(); ++i) {
            f.vertexColours[i] =
                static_cast<uint32_t>(i % 4) << 24 | static_cast<uint32_t>(i * 2654435761u) >> 8;
            f.vertexVelocities[i] = {0.1f * (i % 7), 0.2f, -0.3f};
        }
        f.colourWeights = true;
        return f;
    }();
    return frame;
}

void BM_BuildRenderMeshData(benchmark::State& state) {
    const bool motionBlur = state.range(0) != 0;
    const df::FrameData& frame = LargeFrame();
    const float motionScale = motionBlur ? 1.0f : 0.0f;
    QKSimMeshInterface data;
    for (auto _ : state) {
        BuildRenderMeshData(data, frame, LiquidColors(), motionScale, 0.5f);
        benchmark::DoNotOptimize(data.valid);
    }
    const double millions = static_cast<double>(frame.vertices.size()) / 1e6;
    // Seconds per million vertices (printed with an m suffix for milliseconds).
    state.counters["per_Mvertex"] = benchmark::Counter(
        millions, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetLabel(motionBlur ? "motion blur" : "static");
}

// Enough iterations that the first frame's allocations do not dominate: a
// render instance reuses its storage from frame to frame.
BENCHMARK(BM_BuildRenderMeshData)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
