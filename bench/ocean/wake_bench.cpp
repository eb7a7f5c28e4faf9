// The boat wake's hot paths: one simulated frame at N = 256 (on the emulated
// device in builds without CUDA, so it measures the kernels run on the CPU),
// writing and reading a 512-cell wake frame file, and sampling a frame at
// random and the way the ocean mesh does, vertex after neighbouring vertex.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/ocean/RandomPositions.h"
#include "ocean/OceanFFT.h"
#include "ocean/OceanWake.h"
#include "ocean/WakeFrame.h"
#include "platform/cuda/CudaCompat.h"
#if DF_EMULATED_CUDA
#include "platform/cuda/EmulatedDevice.h"
#include "solver/NativeFilePath.h"
#endif

namespace {

// Builds a closed box of 12 triangles around cx: 12 m long in x, 4 m wide, from z = -1 to 1.5.
// Every triangle carries the same velocity (vx, 0, 0), so the caller has to move cx by vx times
// the frame time between calls, or position and velocity disagree.
std::vector<df::ColliderTri> BoxHull(float cx, float vx) {
    const float x0 = cx - 6.0f;
    const float x1 = cx + 6.0f;
    const df::Vec3 v(vx, 0.0f, 0.0f);
    const df::Vec3 p[8] = {{x0, -2, -1},  {x1, -2, -1},  {x1, 2, -1},  {x0, 2, -1},
                           {x0, -2, 1.5}, {x1, -2, 1.5}, {x1, 2, 1.5}, {x0, 2, 1.5}};
    // The corners of each triangle run counter-clockwise seen from outside, so its normal points
    // out of the box: for {0, 2, 1} the cross product of the edges is (0, 0, -48), downwards from
    // the bottom. Keep that order when changing a face.
    const int faces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                              {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    std::vector<df::ColliderTri> tris;
    for (const auto& f : faces) {
        tris.push_back({p[f[0]], p[f[1]], p[f[2]], v});
    }
    return tris;
}

// Milliseconds per frame of a 12 m box at 6 m/s, after a few frames of
// warm-up so that the wake and its whitewater exist.
void BM_WakeStepN256(benchmark::State& state) {
#if DF_EMULATED_CUDA
    // Declared before the simulation, so it is destroyed after it and the device outlasts whatever
    // the simulation holds there.
    cuda_emulation::ScopedDevice device;
#endif
    df::OceanWakeSettings settings;
    settings.resolution = 256;
    df::OceanSpectrum spectrum;
    df::OceanWakeSim sim;
    sim.Init(settings, 1.0f, 0.0f, 0.0f);
    const float dt = 1.0f / 30.0f;
    float x = 0.0f;
    df::WakeFrame frame;
    // The box advances 6 * 1/30 = 0.2 m a frame, in step with the 6 m/s given to its triangles.
    for (int i = 0; i < 5; ++i, x += 6.0f * dt) {
        sim.Step(settings, spectrum, 0.0f, 1.0f, dt, x, 0.0f, BoxHull(x, 6.0f), 1337 + i, frame);
    }
    for (auto _ : state) {
        x += 6.0f * dt;
        // The hull is rebuilt inside the timed loop, so its 12 triangles are part of the measured
        // frame, though a tiny one.
        sim.Step(settings, spectrum, 0.0f, 1.0f, dt, x, 0.0f, BoxHull(x, 6.0f), 7, frame);
        benchmark::DoNotOptimize(frame.heights.data());
    }
    // Read from the last frame simulated, so the count depends on how many iterations ran.
    state.counters["particles"] = double(frame.particles.size());
    state.counters["gpu"] = sim.GpuActive() ? 1.0 : 0.0;
}
BENCHMARK(BM_WakeStepN256)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Fills an n x n frame over a 180 m square centred on the origin. The generator has a fixed seed
// and is drawn from in a fixed order, four times a cell, so each call with the same arguments
// gives the same frame and timings stay comparable.
df::WakeFrame BusyFrame(int32_t n, size_t particles) {
    df::WakeFrame f;
    f.n = n;
    f.size = 180.0f;
    f.originX = -90.0f;
    f.originY = -90.0f;
    const size_t cells = size_t(n) * size_t(n);
    std::mt19937 random(5);
    for (size_t c = 0; c < cells; ++c) {
        // The remainder is 0 to 65534, so heights run from -32767 to 32767. The subtraction is
        // unsigned and wraps for small remainders; the cast to 16 bits turns it back into the
        // negative value, such as 0 into -32767.
        f.heights.push_back(int16_t(random() % 65535 - 32767));
        f.foam.push_back(uint8_t(random()));
        f.hullMask.push_back(uint8_t(random()));
        f.hullDepth.push_back(uint8_t(random()));
    }
    f.particles.resize(particles);
    for (size_t i = 0; i < particles; ++i) {
        // 180 and 97 have no common factor, so a position returns only after 180 * 97 = 17460
        // particles.
        f.particles[i].position = df::Vec3(float(i % 180), float(i % 97), 0.5f);
        f.particles[i].velocity = df::Vec3(1.0f, -2.0f, float(i % 5));
        f.particles[i].life = 3.0f;
    }
    return f;
}

// The write and read benchmarks share this one file. Each writes it before using it, so either can
// run alone through a filter.
df::FilePath BenchPath() {
    return df::NativeFilePath::Of(std::filesystem::temp_directory_path() /
                                  "ondrix_wake_bench.qkwake");
}

// 512 x 512 cells with hull layers and 50,000 particles: about 2.5 MB.
void BM_WriteWakeFrame(benchmark::State& state) {
    const df::WakeFrame f = BusyFrame(512, 50000);
    const df::FilePath path = BenchPath();
    for (auto _ : state) {
        benchmark::DoNotOptimize(df::WriteWakeFrame(path, f));
    }
    // Taken after the loop, when the file exists. Each pass writes the same frame, so the last
    // size stands for them all.
    state.SetBytesProcessed(int64_t(state.iterations()) *
                            int64_t(std::filesystem::file_size(path.Native())));
}
BENCHMARK(BM_WriteWakeFrame)->Unit(benchmark::kMillisecond);

void BM_ReadWakeFrame(benchmark::State& state) {
    const df::FilePath path = BenchPath();
    // Written once outside the loop, so only reading is timed.
    df::WriteWakeFrame(path, BusyFrame(512, 50000));
    const auto parts = df::WakeFileParts(state.range(0));
    df::WakeFrame f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(df::ReadWakeFrame(path, f, parts));
    }
    // Counts the whole file whichever parts were asked for, so the rates of the partial reads
    // compare their time with a full read and are not the bytes they fetched.
    state.SetBytesProcessed(int64_t(state.iterations()) *
                            int64_t(std::filesystem::file_size(path.Native())));
}
BENCHMARK(BM_ReadWakeFrame)
    ->Arg(int(df::WakeFileParts::kAll))
    ->Arg(int(df::WakeFileParts::kGrids))
    ->Arg(int(df::WakeFileParts::kHeaderAndParticles))
    ->Unit(benchmark::kMillisecond);

void BM_SampleWakeFrame(benchmark::State& state) {
    const df::WakeFrame f = BusyFrame(512, 0);
    const auto [xs, ys] = MakeRandomPositions(100.0f);
    size_t i = 0;
    for (auto _ : state) {
        float height = 0.0f;
        float foam = 0.0f;
        float mask = 0.0f;
        float depth = 0.0f;
        df::SampleWakeFrame(f, xs[i], ys[i], height, foam, mask, depth);
        // Using the sum of all four results keeps the compiler from dropping the work behind any
        // of them.
        benchmark::DoNotOptimize(height + foam + mask + depth);
        // The mask wraps the index to 0 only if the number of positions is a power of two: with
        // 1024, 1023 + 1 gives 0. Another size would skip positions.
        i = (i + 1) & (xs.size() - 1);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SampleWakeFrame);

// Neighbouring vertices one after the other, as the ocean mesh visits them.
void BM_SampleWakeFrameAlongRows(benchmark::State& state) {
    const df::WakeFrame f = BusyFrame(512, 0);
    // Starts 5 m outside the frame's edge at -90 and runs to 95, so the walk also covers samples
    // beyond the grid.
    float x = -95.0f;
    float y = -95.0f;
    for (auto _ : state) {
        float height = 0.0f;
        float foam = 0.0f;
        float mask = 0.0f;
        float depth = 0.0f;
        df::SampleWakeFrame(f, x, y, height, foam, mask, depth);
        benchmark::DoNotOptimize(height + foam + mask + depth);
        // A cell is about 180 / 512 = 0.35 m wide, so some three samples in a row fall into the
        // same cell, while the 0.37 m between rows moves on by about one cell.
        x += 0.11f;
        if (x > 95.0f) {
            x = -95.0f;
            y = y > 95.0f ? -95.0f : y + 0.37f;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SampleWakeFrameAlongRows);

}  // namespace

BENCHMARK_MAIN();
