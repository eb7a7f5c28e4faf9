// Container pre-fill on a 128^3 half-cell lattice: a cup of 61.5 units with
// every face tessellated into 32 x 32 quads (10,240 triangles), half filled.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "solver/ContainerDesc.h"
#include "solver/LiquidSolver.h"

namespace {

using df::Vec3;

// One face of the cup as an n x n grid of quads spanned from corner by du, dv.
void AddPatch(std::vector<df::SourceTri>& tris, Vec3 corner, Vec3 du, Vec3 dv, int n) {
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const Vec3 p0 = corner + du * (float(i) / n) + dv * (float(j) / n);
            const Vec3 p1 = p0 + du * (1.0f / n);
            const Vec3 p2 = p1 + dv * (1.0f / n);
            const Vec3 p3 = p0 + dv * (1.0f / n);
            tris.push_back({p0, p1, p2, Vec3()});
            tris.push_back({p0, p2, p3, Vec3()});
        }
    }
}

df::ContainerDesc TessellatedCup(float size, int n) {
    df::ContainerDesc cup;
    cup.fill = 0.5f;
    const float half = 0.5f * size;
    const Vec3 lo(-half, -half, 1.0f);
    AddPatch(cup.triangles, lo, {size, 0, 0}, {0, size, 0}, n);
    AddPatch(cup.triangles, lo, {size, 0, 0}, {0, 0, size}, n);
    AddPatch(cup.triangles, lo + Vec3(0, size, 0), {size, 0, 0}, {0, 0, size}, n);
    AddPatch(cup.triangles, lo, {0, size, 0}, {0, 0, size}, n);
    AddPatch(cup.triangles, lo + Vec3(size, 0, 0), {0, size, 0}, {0, 0, size}, n);
    return cup;
}

void FillContainer128(benchmark::State& state) {
    df::SolverSettings settings;
    settings.sizeX = settings.sizeY = settings.sizeZ = 80.0f;
    settings.cellSize = 1.0f;
    settings.useGpu = false;
    // (61.5 / 0.5) + 5 = 128 half-cells on every axis.
    const df::ContainerDesc cup = TessellatedCup(61.5f, 32);
    uint64_t particles = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto solver = std::make_unique<df::LiquidSolver>();
        solver->Init(settings);
        state.ResumeTiming();
        df::ContainerFillResult result;
        solver->FillContainer(result, cup, {0, 0, 1});
        particles = result.particles;
        benchmark::DoNotOptimize(solver->particles.data());
    }
    state.counters["particles"] = double(particles);
}

}  // namespace

BENCHMARK(FillContainer128)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
