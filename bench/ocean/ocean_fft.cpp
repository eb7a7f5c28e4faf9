// The ocean spectrum's hot paths: one CPU evaluation of all three cascades (the
// per-frame cost when no GPU is used), the same with a new initial spectrum,
// sampling at random and along rows, and the 256-point transform.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/ocean/RandomPositions.h"
#include "ocean/OceanFFT.h"
#include "ocean/OceanFFTStages.h"

namespace {

void BM_EvaluateCpuNextFrame(benchmark::State& state) {
    df::OceanSpectrum spectrum;
    const df::OceanSpectrumParams p;
    float t = 0.0f;
    spectrum.EvaluateCpu(p, t);
    for (auto _ : state) {
        t += 1.0f / 30.0f;
        spectrum.EvaluateCpu(p, t);
        benchmark::DoNotOptimize(spectrum.HostDisplacementFoam().data());
    }
}
BENCHMARK(BM_EvaluateCpuNextFrame)->Unit(benchmark::kMillisecond);

void BM_EvaluateCpuNewSpectrum(benchmark::State& state) {
    df::OceanSpectrum spectrum;
    df::OceanSpectrumParams p;
    for (auto _ : state) {
        ++p.seed;
        spectrum.EvaluateCpu(p, 1.0f);
        benchmark::DoNotOptimize(spectrum.HostDisplacementFoam().data());
    }
}
BENCHMARK(BM_EvaluateCpuNewSpectrum)->Unit(benchmark::kMillisecond);

void BM_Sample(benchmark::State& state) {
    df::OceanSpectrum spectrum;
    spectrum.EvaluateCpu(df::OceanSpectrumParams{}, 3.0f);
    const auto [xs, ys] = MakeRandomPositions(50000.0f);
    size_t i = 0;
    for (auto _ : state) {
        const df::OceanSample sample = spectrum.Sample(xs[i], ys[i], 0.01f);
        benchmark::DoNotOptimize(sample);
        i = (i + 1) & (xs.size() - 1);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Sample);

// Rows of samples 5 cm apart, as the solver's ocean fill walks its domain.
void BM_SampleSweep(benchmark::State& state) {
    df::OceanSpectrum spectrum;
    spectrum.EvaluateCpu(df::OceanSpectrumParams{}, 3.0f);
    int32_t i = 0;
    for (auto _ : state) {
        const float x = float(i & 1023) * 5.0f;
        const float y = float(i >> 10) * 5.0f;
        const df::OceanSample sample = spectrum.Sample(x, y, 0.01f);
        benchmark::DoNotOptimize(sample);
        i = (i + 1) & ((1 << 20) - 1);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SampleSweep);

// Random spectra to transform; each timed pass starts from a fresh copy,
// since the unnormalised transform would run the values into inf and NaN.
std::vector<float> NoiseInput(uint32_t seed) {
    std::vector<float> values(65536);
    for (float& value : values) {
        seed = seed * 1664525u + 1013904223u;
        value = float(seed >> 8) / 16777216.0f - 0.5f;
    }
    return values;
}

void BM_Fft256Rows(benchmark::State& state) {
    const std::vector<float> reInput = NoiseInput(1), imInput = NoiseInput(2);
    std::vector<float> re, im;
    for (auto _ : state) {
        state.PauseTiming();
        re = reInput;
        im = imInput;
        state.ResumeTiming();
        for (int32_t row = 0; row < 256; ++row) {
            df::Fft256Pass(re.data(), im.data(), size_t(row) * 256, 1);
        }
        benchmark::DoNotOptimize(re.data());
    }
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_Fft256Rows)->Unit(benchmark::kMicrosecond);

void BM_Fft256Columns(benchmark::State& state) {
    const std::vector<float> reInput = NoiseInput(3), imInput = NoiseInput(4);
    std::vector<float> re, im;
    for (auto _ : state) {
        state.PauseTiming();
        re = reInput;
        im = imInput;
        state.ResumeTiming();
        df::Fft256Columns(re.data(), im.data());
        benchmark::DoNotOptimize(re.data());
    }
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_Fft256Columns)->Unit(benchmark::kMicrosecond);

void BM_EstimateRmsHeight(benchmark::State& state) {
    df::OceanSpectrumParams p;
    for (auto _ : state) {
        benchmark::DoNotOptimize(df::OceanSpectrum::EstimateRmsHeight(p));
    }
}
BENCHMARK(BM_EstimateRmsHeight)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
