// The liquid surface built by the GPU mesher on the CPU device stand-in,
// beside the CPU mesher on the same scene (the block and falling ball of
// bench/surface/LiquidScene.h). The stand-in runs every device thread in
// turn, so its figures say what the mesher costs a test run, not what a
// device costs; the CPU mesher is what users without a device wait for.
//
//   gpu_mesher_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include "bench/surface/LiquidScene.h"
#include "gpu/GpuBackend.h"
#include "platform/cuda/EmulatedDevice.h"
#include "solver/GpuBackendApi.h"
#include "solver/LiquidSolver.h"

namespace {

using namespace df;
using bench::Scene;
using bench::SceneFor;

void SetCounters(benchmark::State& state, const Scene& scene, const FrameData& frame) {
    state.counters["particles"] = double(scene.solver->particles.size());
    state.counters["cells"] = double(scene.solver->CellCount());
    state.counters["vertices"] = double(frame.vertices.size());
    state.counters["particles_per_s"] = benchmark::Counter(
        double(scene.solver->particles.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_GpuMesherEmulated(benchmark::State& state) {
    Scene& scene = SceneFor(state.range(0));
    LiquidSolver& solver = *scene.solver;
    cuda_emulation::ScopedDevice device;
    InstallGpuBackend();
    GpuBackend* backend = nullptr;
    if (!CreateGpuBackend(&backend, solver.nx, solver.ny, solver.nz, solver.dx, solver.origin)) {
        state.SkipWithError("no emulated device");
        return;
    }
    const MeshParameters& p = scene.parameters;
    const SolverSettings& s = solver.settings;
    FrameData frame;
    for (auto _ : state) {
        backend->particleCount = 0;  // every frame brings new particles
        if (!GpuBuildSurfaceMesh(&backend, solver.particles, p.kernelRadius, p.particleRadius,
                                 frame.vertices, frame.normals, frame.vertexVelocities,
                                 frame.indices, s.stillLeveling, s.filmThicknessBias,
                                 s.borderSmooth, p.smoothingRounds, nullptr)) {
            state.SkipWithError("the GPU mesher failed");
            break;
        }
    }
    SetCounters(state, scene, frame);
    DestroyGpuBackend(&backend);
    InstallGpuOperations(nullptr);
}

void BM_CpuMesher(benchmark::State& state) {
    Scene& scene = SceneFor(state.range(0));
    FrameData frame;
    for (auto _ : state) {
        scene.solver->BuildSurfaceMesh(frame);
    }
    SetCounters(state, scene, frame);
}

BENCHMARK(BM_GpuMesherEmulated)->Arg(100000)->Arg(400000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CpuMesher)->Arg(100000)->Arg(400000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
