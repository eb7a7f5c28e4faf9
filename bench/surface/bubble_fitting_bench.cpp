// Whitewater bubble fitting against a cached liquid surface: a closed wavy
// tube of liquid (about 250,000 vertices, its side walls facing out so that
// they push) and 100,000 bubbles scattered around its surface, half of them
// outside. Holding runs at full viscosity; fitting with bubble radii of 0.3
// and 3 mean edge lengths (the larger searches up to four cells out).
// ms_per_100k is the wall time per 100,000 bubbles, cell hash included.
//
//   bubble_fitting_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "surface/BubbleFitting.h"

namespace {

using namespace df;

constexpr int kAround = 500;
constexpr int kAlong = 500;
constexpr float kRadius = 10.0f;
constexpr int kBubbles = 100000;

// A tube along y around the z = 20 axis: normals point away from the axis.
const FrameData& Tube() {
    static const FrameData tube = [] {
        FrameData frame;
        const float step = 2.0f * 3.14159265f / kAround;
        for (int j = 0; j < kAlong; ++j)
            for (int i = 0; i < kAround; ++i) {
                const float a = float(i) * step;
                const float r = kRadius + 0.3f * std::sin(5.0f * a + 0.1f * float(j));
                frame.vertices.push_back({r * std::cos(a), 0.12f * float(j), 20 + r * std::sin(a)});
                frame.normals.push_back({std::cos(a), 0.0f, std::sin(a)});
            }
        for (int j = 0; j + 1 < kAlong; ++j)
            for (int i = 0; i < kAround; ++i) {
                const uint32_t a = uint32_t(j * kAround + i);
                const uint32_t b = uint32_t(j * kAround + (i + 1) % kAround);
                frame.indices.insert(frame.indices.end(),
                                     {a, b, b + kAround, b + kAround, a + kAround, a});
            }
        return frame;
    }();
    return tube;
}

std::vector<WhitewaterParticle> Bubbles() {
    std::vector<WhitewaterParticle> records(kBubbles);
    uint32_t state = 1337;
    auto draw = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return float(state & 0xFFFFFF) / 16777216.0f;
    };
    for (WhitewaterParticle& w : records) {
        const float a = draw() * 6.2831853f, r = kRadius + (draw() - 0.5f) * 0.6f;
        w.position = {r * std::cos(a), draw() * 0.12f * (kAlong - 1), 20 + r * std::sin(a)};
        w.type = kBubble;
    }
    return records;
}

void Report(benchmark::State& state, double seconds) {
    state.counters["ms_per_100k"] =
        1e3 * seconds / double(state.iterations()) * (100000.0 / double(kBubbles));
}

void BM_HoldInViscousLiquid(benchmark::State& state) {
    double seconds = 0.0;
    for (auto _ : state) {
        std::vector<WhitewaterParticle> records = Bubbles();
        const auto start = std::chrono::steady_clock::now();
        HoldBubblesInViscousLiquid(Tube(), records, 0.02f, 1.0f);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(records.data());
    }
    Report(state, seconds);
}

// Argument: bubble radius in hundredths of the mean edge length.
void BM_FitToSurface(benchmark::State& state) {
    const float radius = BubbleCellEdge(Tube()) * float(state.range(0)) * 0.01f;
    const std::vector<float> radii(kBubbles, radius);
    DomainWalls walls;
    walls.sizeX = walls.sizeY = walls.sizeZ = 200.0f;
    walls.closedX = walls.closedY = walls.closedBottom = true;
    double seconds = 0.0;
    for (auto _ : state) {
        std::vector<WhitewaterParticle> records = Bubbles();
        const auto start = std::chrono::steady_clock::now();
        FitBubblesToSurface(&Tube(), records, radii, walls);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(records.data());
    }
    Report(state, seconds);
}

BENCHMARK(BM_HoldInViscousLiquid)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FitToSurface)
    ->Arg(30)
    ->Arg(300)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
