// One substep's velocity transfer and particle motion (ParticlesToGrid,
// GridToParticles, AdvectParticles) at 64^3 and 128^3 cells with eight
// particles per fluid cell, on one thread and on this machine's pool; then
// the splat, the transfer back and the solid marking (with the particles'
// cells, and once more with a fine collider) one at a time, on one, two and
// all threads. Items are particle-substeps.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "GridCoreBenchScene.h"

namespace {

void TransferAndAdvect(benchmark::State& state) {
    bench::GridCoreScene scene(int32_t(state.range(0)), int32_t(state.range(1)));
    df::LiquidSolver& solver = *scene.solver;
    const std::vector<df::Particle> start = solver.particles;
    const float dt = 1.0f / 300.0f;
    for (auto _ : state) {
        state.PauseTiming();
        solver.particles = start;
        solver.sleepCounters.clear();
        state.ResumeTiming();
        solver.ParticlesToGrid();
        solver.GridToParticles(dt, 10);
        solver.AdvectParticles(dt);
        benchmark::DoNotOptimize(solver.particles.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(start.size()));
    state.counters["particles"] = double(start.size());
    state.counters["threads"] = double(scene.pool->Participants());
}
BENCHMARK(TransferAndAdvect)->Apply(bench::GridCoreSizes);

// 64^3 and 128^3 cells on one thread, two threads and this machine's pool.
void StageSizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"cells", "threads"});
    for (int64_t cells : {64, 128}) {
        for (int64_t threads : {1, 2, 0}) {
            b->Args({cells, threads});
        }
    }
    b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
}

void Finish(benchmark::State& state, const bench::GridCoreScene& scene) {
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(scene.solver->particles.size()));
    state.counters["threads"] = double(scene.pool->Participants());
}

void Splat(benchmark::State& state) {
    bench::GridCoreScene scene(int32_t(state.range(0)), int32_t(state.range(1)));
    for (auto _ : state) {
        scene.solver->ParticlesToGrid();
        benchmark::DoNotOptimize(scene.solver->u.data());
    }
    Finish(state, scene);
}
BENCHMARK(Splat)->Apply(StageSizes);

// The velocities are put back before each run so every run blends the same.
void GridToParticles(benchmark::State& state) {
    bench::GridCoreScene scene(int32_t(state.range(0)), int32_t(state.range(1)));
    df::LiquidSolver& solver = *scene.solver;
    const std::vector<df::Particle> start = solver.particles;
    for (auto _ : state) {
        state.PauseTiming();
        solver.particles = start;
        state.ResumeTiming();
        solver.GridToParticles(1.0f / 300.0f, 10);
        benchmark::DoNotOptimize(solver.particles.data());
    }
    Finish(state, scene);
}
BENCHMARK(GridToParticles)->Apply(StageSizes);

void MarkSolidCells(benchmark::State& state) {
    bench::GridCoreScene scene(int32_t(state.range(0)), int32_t(state.range(1)));
    for (auto _ : state) {
        scene.solver->MarkSolidCells({});
        benchmark::DoNotOptimize(scene.solver->cellType.data());
    }
    Finish(state, scene);
}
BENCHMARK(MarkSolidCells)->Apply(StageSizes);

// The same with a fine collider: a sphere of a quarter of the box's width
// in 20,000 triangles.
void MarkSolidCellsWithSphere(benchmark::State& state) {
    bench::GridCoreScene scene(int32_t(state.range(0)), int32_t(state.range(1)));
    const df::LiquidSolver& solver = *scene.solver;
    const float radius = 0.25f * solver.settings.sizeX;
    const df::Vec3 centre =
        solver.origin +
        0.5f * df::Vec3(solver.settings.sizeX, solver.settings.sizeY, solver.settings.sizeZ);
    constexpr int32_t kRings = 100;
    constexpr int32_t kSegments = 100;
    auto at = [&](int32_t ring, int32_t segment) {
        const float polar = 3.14159265f * float(ring) / float(kRings);
        const float around = 6.28318531f * float(segment) / float(kSegments);
        return centre + radius * df::Vec3(std::sin(polar) * std::cos(around),
                                          std::sin(polar) * std::sin(around), std::cos(polar));
    };
    std::vector<df::ColliderTri> sphere;
    for (int32_t ring = 0; ring < kRings; ++ring) {
        for (int32_t segment = 0; segment < kSegments; ++segment) {
            sphere.push_back(
                {at(ring, segment), at(ring + 1, segment), at(ring + 1, segment + 1), {}});
            sphere.push_back(
                {at(ring, segment), at(ring + 1, segment + 1), at(ring, segment + 1), {}});
        }
    }
    for (auto _ : state) {
        scene.solver->MarkSolidCells(sphere);
        benchmark::DoNotOptimize(scene.solver->cellType.data());
    }
    Finish(state, scene);
}
BENCHMARK(MarkSolidCellsWithSphere)->Apply(StageSizes);

}  // namespace

BENCHMARK_MAIN();
