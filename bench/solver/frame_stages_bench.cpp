// Cost of the per-substep and per-frame passes around the grid stages:
// emission refilling a source region, the force-field and path passes, and
// colour mixing, on a 64 x 64 x 64 grid with a block of liquid.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "solver/LiquidSolver.h"

namespace {

// A box source over the lower half of the grid.
df::EmitterDesc LowerHalfSource() {
    df::EmitterDesc block;
    block.centre = df::Vec3(0, 0, 16);
    block.size = df::Vec3(32, 32, 16);
    return block;
}

// A 64^3 grid of unit cells with the lower half filled inside the closed
// walls, eight particles per cell (about 953,000), white for x <= 0 and cyan
// beyond, so colour mixing has an edge to blend.
std::unique_ptr<df::LiquidSolver> HalfFullSolver() {
    df::SolverSettings settings;
    settings.sizeX = settings.sizeY = settings.sizeZ = 64.0f;
    settings.cellSize = 1.0f;
    settings.useGpu = false;
    auto solver = std::make_unique<df::LiquidSolver>();
    solver->Init(settings);
    solver->EmitSourceParticles({LowerHalfSource()}, 1.0f / 300.0f, 1.0f);
    for (size_t i = 0; i < solver->particles.size(); ++i) {
        if (solver->particles[i].position.x > 0.0f) {
            solver->particles[i].r = 0;
        }
    }
    return solver;
}

// A source covering the filled block: every candidate is built and filtered
// and (as in a settled source region) none is kept.
void EmitIntoFullRegion(benchmark::State& state) {
    auto solver = HalfFullSolver();
    const std::vector<df::EmitterDesc> sources = {LowerHalfSource()};
    for (auto _ : state) {
        solver->EmitSourceParticles(sources, 1.0f / 300.0f, 1.0f);
        benchmark::DoNotOptimize(solver->particles.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(solver->particles.size()));
}
BENCHMARK(EmitIntoFullRegion)->Unit(benchmark::kMillisecond)->UseRealTime();

// The candidate builder alone (the part the GPU frame step shares).
void BuildCandidates(benchmark::State& state) {
    auto solver = HalfFullSolver();
    const std::vector<df::EmitterDesc> sources = {LowerHalfSource()};
    std::vector<df::Particle> candidates;
    int32_t limit = 0;
    for (auto _ : state) {
        solver->BuildEmissionCandidates(sources, 1.0f / 300.0f, candidates, limit, 1.0f);
        benchmark::DoNotOptimize(candidates.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(candidates.size()));
}
BENCHMARK(BuildCandidates)->Unit(benchmark::kMillisecond)->UseRealTime();

void ForceFieldPass(benchmark::State& state) {
    auto solver = HalfFullSolver();
    df::ForceFieldGrid grid;
    std::vector<df::Vec3> nodeVelocities;
    solver->MakeForceFieldGrid(grid, nodeVelocities);
    for (df::Vec3& value : grid.values) {
        value = df::Vec3(1, 2, 3);
    }
    df::ForceFieldGrid previous = grid;
    solver->SetForceField(std::move(previous));
    solver->SetForceField(std::move(grid));
    for (auto _ : state) {
        solver->ApplyForceFieldPass(1.0f / 300.0f, 3, 10);
        benchmark::DoNotOptimize(solver->particles.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(solver->particles.size()));
}
BENCHMARK(ForceFieldPass)->Unit(benchmark::kMillisecond)->UseRealTime();

void PathFollowPass(benchmark::State& state) {
    auto solver = HalfFullSolver();
    std::vector<df::PathFollowDesc> descs(1);
    descs[0].segCount = 16;
    std::vector<df::PathFollowSeg> segs;
    for (int i = 0; i < 16; ++i) {
        const df::Vec3 a(-32.0f + 4.0f * float(i), 0, 20);
        const df::Vec3 b(-28.0f + 4.0f * float(i), 0, 20);
        segs.push_back({a, b, df::Vec3(1, 0, 0)});
    }
    const df::ForceFunctor none;
    solver->frameForce = &none;
    solver->framePathDescs = &descs;
    solver->framePathSegs = &segs;
    for (auto _ : state) {
        solver->ApplyForcesAndPaths(1.0f / 300.0f, true);
        benchmark::DoNotOptimize(solver->particles.data());
    }
    solver->frameForce = nullptr;
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(solver->particles.size()));
}
BENCHMARK(PathFollowPass)->Unit(benchmark::kMillisecond)->UseRealTime();

void MixColours(benchmark::State& state) {
    auto solver = HalfFullSolver();
    for (auto _ : state) {
        solver->MixParticleColours(0.18f);
        benchmark::DoNotOptimize(solver->particles.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(solver->particles.size()));
}
BENCHMARK(MixColours)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
