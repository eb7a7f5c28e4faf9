// Emission and colour mixing of the dam-break scene at 128 x 128 x 128 on a
// pool of 1, 2 or 8 threads: the first frame's ten substeps of emission into
// an empty box (the first fills the 2.67 million particle block, the others
// count the particles per cell, find the block full and build only its few
// cells still open), in a solver reused from run to run and in a fresh one,
// and one colour mixing of the filled block.
// Run pinned, e.g. taskset -c 6,7 emission_bench --benchmark_filter=/2$.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "solver/LiquidSolver.h"
#include "solver/ThreadPool.h"
#include "solver/XorShift.h"

namespace {

constexpr int32_t kCells = 128;
constexpr int32_t kSubsteps = 10;

// The dam break's block: the first quarter of the box to 60 % of its height.
df::EmitterDesc DamBlock() {
    const float size = float(kCells);
    df::EmitterDesc block;
    block.size = df::Vec3(0.125f * size, 0.5f * size, 0.3f * size);
    block.centre = df::Vec3(-0.5f * size + block.size.x, 0.0f, block.size.z);
    block.g = 0;
    block.b = 0;
    return block;
}

std::unique_ptr<df::LiquidSolver> EmptyBox(df::ThreadPool& pool) {
    df::SolverSettings settings;
    settings.sizeX = settings.sizeY = settings.sizeZ = float(kCells);
    settings.cellSize = 1.0f;
    settings.closedTop = true;
    settings.useGpu = false;
    auto solver = std::make_unique<df::LiquidSolver>();
    solver->Init(settings);
    solver->workerPool = &pool;
    return solver;
}

constexpr float kSubstepDt = 1.0f / (30.0f * float(kSubsteps));

// The first frame's emission from the generator's first state.
void EmitFirstFrame(df::LiquidSolver& solver) {
    const std::vector<df::EmitterDesc> sources = {DamBlock()};
    solver.rngState = 1337;
    for (int32_t substep = 0; substep < kSubsteps; ++substep) {
        solver.EmitSourceParticles(sources, kSubstepDt, float(substep + 1) / float(kSubsteps));
    }
}

// Pools of 1, 2 and 8 threads, timed by the clock in milliseconds.
void OnPools(benchmark::internal::Benchmark* benchmark) {
    benchmark->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
}

void EmitFirstDamFrame(benchmark::State& state) {
    df::ThreadPool pool(int32_t(state.range(0)));
    auto solver = EmptyBox(pool);
    for (auto _ : state) {
        solver->particles.clear();
        EmitFirstFrame(*solver);
        benchmark::DoNotOptimize(solver->particles.data());
    }
    state.counters["particles"] = double(solver->particles.size());
}
BENCHMARK(EmitFirstDamFrame)->Apply(OnPools)->Iterations(3);

// The same frame in a solver made afresh each time: the first substep's
// candidates and particles land in memory never touched before, as in a
// simulation's first frame.
void EmitFirstDamFrameIntoFreshMemory(benchmark::State& state) {
    df::ThreadPool pool(int32_t(state.range(0)));
    size_t particles = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto solver = EmptyBox(pool);
        state.ResumeTiming();
        EmitFirstFrame(*solver);
        benchmark::DoNotOptimize(solver->particles.data());
        state.PauseTiming();
        particles = solver->particles.size();
        solver.reset();
        state.ResumeTiming();
    }
    state.counters["particles"] = double(particles);
}
BENCHMARK(EmitFirstDamFrameIntoFreshMemory)->Apply(OnPools)->Iterations(3);

// One substep of emission into the block once it has begun to slump: every
// particle moved by up to 1.5 cells along x and down, so the source's cells
// hold uneven counts and its rows break into many short runs of open cells.
void EmitIntoSlumpedDam(benchmark::State& state) {
    df::ThreadPool pool(int32_t(state.range(0)));
    auto solver = EmptyBox(pool);
    EmitFirstFrame(*solver);
    uint32_t shake = 2024;
    for (df::Particle& particle : solver->particles) {
        shake = df::XorShift32(shake);
        particle.position.x += 1.5f * df::UniformOf(shake);
        shake = df::XorShift32(shake);
        particle.position.z = std::max(1.1f, particle.position.z - 1.5f * df::UniformOf(shake));
    }
    const std::vector<df::EmitterDesc> sources = {DamBlock()};
    const std::vector<df::Particle> slumped = solver->particles;
    const uint32_t generator = solver->rngState;
    for (auto _ : state) {
        state.PauseTiming();
        solver->particles = slumped;
        solver->rngState = generator;
        state.ResumeTiming();
        solver->EmitSourceParticles(sources, kSubstepDt, 1.0f);
        benchmark::DoNotOptimize(solver->particles.data());
    }
    state.counters["added"] = double(solver->particles.size() - slumped.size());
}
BENCHMARK(EmitIntoSlumpedDam)->Apply(OnPools)->Iterations(5);

void MixDamColours(benchmark::State& state) {
    df::ThreadPool pool(int32_t(state.range(0)));
    auto solver = EmptyBox(pool);
    solver->EmitSourceParticles({DamBlock()}, 1.0f / 300.0f, 1.0f);
    // Two liquids meeting half-way along the block.
    for (df::Particle& particle : solver->particles) {
        if (particle.position.x > -48.0f) {
            particle.r = 0;
            particle.b = 65535;
        }
    }
    for (auto _ : state) {
        solver->MixParticleColours(0.18f);
        benchmark::DoNotOptimize(solver->particles.data());
    }
    state.counters["particles"] = double(solver->particles.size());
}
BENCHMARK(MixDamColours)->Apply(OnPools)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
