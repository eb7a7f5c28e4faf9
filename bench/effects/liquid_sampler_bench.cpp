// Building a liquid sampler from a frame's particles (1 and 10 million, about
// eight per cell, like a settled liquid) and sampling it at random points in
// and around the liquid.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "effects/LiquidSampler.h"

namespace {

struct Particles {
    std::vector<df::Vec3> positions;
    std::vector<df::Vec3> velocities;
};

// `count` particles at random in a slab two cells per particle-octet wide,
// so cells hold about eight.
const Particles& RandomLiquid(size_t count) {
    static std::vector<std::pair<size_t, Particles>> made;
    for (auto& [n, p] : made)
        if (n == count)
            return p;
    Particles p;
    const double cells = double(count) / 8.0;
    const float side = float(std::cbrt(cells * 4.0));  // 4 : 4 : 1 box
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    p.positions.reserve(count);
    p.velocities.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        p.positions.push_back({unit(random) * side, unit(random) * side, unit(random) * side / 4});
        p.velocities.push_back({unit(random), unit(random), unit(random)});
    }
    made.emplace_back(count, std::move(p));
    return made.back().second;
}

void SamplerBuild(benchmark::State& state) {
    const Particles& p = RandomLiquid(size_t(state.range(0)));
    df::LiquidSampler sampler;
    for (auto _ : state) {
        sampler.Build(p.positions, p.velocities, 1.0f);
        benchmark::DoNotOptimize(sampler.occupancy.data());
    }
    state.counters["cells"] = double(sampler.occupancy.size());
    state.counters["particles/s"] = benchmark::Counter(
        double(p.positions.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(SamplerBuild)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

void SamplerSample(benchmark::State& state) {
    const Particles& p = RandomLiquid(size_t(state.range(0)));
    df::LiquidSampler sampler;
    sampler.Build(p.positions, p.velocities, 1.0f);
    std::vector<df::Vec3> points;
    std::mt19937 random(5);
    for (int i = 0; i < 4096; ++i)
        points.push_back(p.positions[random() % p.positions.size()] +
                         df::Vec3{0.37f, -0.21f, 0.13f});
    size_t i = 0;
    for (auto _ : state) {
        df::Vec3 velocity;
        benchmark::DoNotOptimize(sampler.Sample(points[i++ & 4095], &velocity));
        benchmark::DoNotOptimize(velocity);
    }
    state.counters["samples/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(SamplerSample)->Arg(1'000'000)->Arg(10'000'000);

}  // namespace

BENCHMARK_MAIN();
