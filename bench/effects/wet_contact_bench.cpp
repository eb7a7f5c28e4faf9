// The wetmap's contact pass at 1M liquid particles over a 100k-vertex
// ground plane: on the calling thread and spread over min(hardware threads,
// 32) threads. The liquid is a layer two contact distances deep over the
// plane, so most vertices end their search at the first cell.
//
//   wet_contact_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "effects/WetContactPass.h"

namespace {

struct WetScene {
    std::vector<df::Vec3> vertices;
    std::vector<df::Vec3> particles;
};

// A 100 x 100 plane of 317 x 317 vertices and particles over its middle
// 80 x 80, from 0 to 3 units above it.
const WetScene& Scene() {
    static const WetScene scene = [] {
        WetScene s;
        constexpr int kSide = 317;
        for (int r = 0; r < kSide; ++r)
            for (int c = 0; c < kSide; ++c)
                s.vertices.push_back({100.f * c / (kSide - 1) - 50.f,
                                      100.f * r / (kSide - 1) - 50.f, 0.f});
        std::mt19937 random(2024);
        std::uniform_real_distribution<float> across(-40.f, 40.f), up(0.f, 3.f);
        s.particles.resize(1000000);
        for (df::Vec3& p : s.particles)
            p = {across(random), across(random), up(random)};
        return s;
    }();
    return scene;
}

void BM_ContactPass(benchmark::State& state) {
    const WetScene& scene = Scene();
    df::WetContactSource source;
    source.liquid = scene.particles.data();
    source.liquidCount = scene.particles.size();
    df::WetMeshInput mesh;
    mesh.vertices = scene.vertices.data();
    mesh.vertexCount = scene.vertices.size();
    mesh.box = df::BoxOfFinitePoints(mesh.vertices, mesh.vertexCount);
    mesh.contact = 1.5f;
    mesh.soft = 0.5f;
    const bool parallel = state.range(0) != 0;
    std::vector<uint8_t> wetness;
    for (auto _ : state)
        benchmark::DoNotOptimize(df::ComputeWetness(source, mesh, parallel, wetness));
    state.counters["particles"] = double(scene.particles.size());
    state.counters["vertices"] = double(scene.vertices.size());
}
BENCHMARK(BM_ContactPass)->ArgName("parallel")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
