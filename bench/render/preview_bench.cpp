// The host's preview of a registered liquid mesh at 640 x 480: one camera
// ray per pixel against a closed, rippled surface of a given triangle count,
// seen from the front. Each run registers the primitive anew, so the time
// includes whatever the first rays prepare.

#include <benchmark/benchmark.h>

#include "platform/vray/Preview.h"
#include "render/RenderMeshData.h"
#include "tests/render/RenderFrames.h"

namespace {

void BM_Preview640x480(benchmark::State& state) {
    // About 2 x rings x segments triangles, with twice as many segments as rings.
    const int rings = static_cast<int>(state.range(0));
    const df::FrameData frame = BlobFrame(rings, 2 * rings);
    QKSimMeshInterface data;
    BuildRenderMeshData(data, frame, LiquidColors(), 1.0f, 0.5f);
    const VUtils::Transform identity;
    float box[6];
    data.getStaticBBox(box);
    const VUtils::PreviewCamera camera = VUtils::FramingCamera(box, "front", 640, 480);
    for (auto _ : state) {
        VUtils::StaticMeshInterfacePrimitive primitive;
        primitive.init(&data, identity, nullptr, nullptr);
        VUtils::RayServer server;
        server.addGeometry(&primitive, server.newRenderID());
        const VUtils::PreviewImage image = VUtils::RenderPreview(server, camera, 640, 480);
        benchmark::DoNotOptimize(image.covered.data());
    }
    state.counters["triangles"] = static_cast<double>(frame.indices.size() / 3);
}

// The hierarchy alone: what the first ray of a frame builds.
void BM_PrepareHierarchy(benchmark::State& state) {
    const int rings = static_cast<int>(state.range(0));
    const df::FrameData frame = BlobFrame(rings, 2 * rings);
    QKSimMeshInterface data;
    BuildRenderMeshData(data, frame, LiquidColors(), 1.0f, 0.5f);
    for (auto _ : state) {
        VUtils::StaticMeshInterfacePrimitive primitive;
        primitive.init(&data, VUtils::Transform(), nullptr, nullptr);
        primitive.prepare();
    }
    state.counters["triangles"] = static_cast<double>(frame.indices.size() / 3);
}
BENCHMARK(BM_PrepareHierarchy)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();

// 16 thousand triangles are within reach of a ray test against every
// triangle; a million is a cached frame of a large scene.
BENCHMARK(BM_Preview640x480)->Arg(64)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
