// The surface mesher stage by stage and the frame cache file, at 1M and 8M
// liquid particles (the CPU solver's cap): a block of liquid resting in a
// corner of the domain with a ball falling onto it, on the half-cell lattice
// with jitter, as the emission places them.
//
//   surface_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>

#include "solver/LiquidSolver.h"
#include "solver/ThreadPool.h"
#include "surface/CacheFile.h"
#include "surface/MeshParameters.h"
#include "surface/MeshSmoothing.h"
#include "surface/ParticleLevelSet.h"
#include "surface/SurfaceExtraction.h"
#include "surface/SurfaceMesher.h"

namespace {

using namespace df;

// One scene per particle count, built once: the solver, its mesh, a frame.
struct Scene {
    std::unique_ptr<LiquidSolver> solver;
    MeshLattice lattice;
    MeshParameters parameters;
    FrameData frame;  // particles, whitewater, mesh and colours
};

uint32_t Next(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}
float Uniform(uint32_t& state) {
    return float(Next(state) & 0xFFFFFF) / 16777216.0f;
}

Scene& SceneFor(int64_t particleCount) {
    static std::map<int64_t, std::unique_ptr<Scene>> scenes;
    std::unique_ptr<Scene>& scene = scenes[particleCount];
    if (scene) {
        return *scene;
    }
    scene = std::make_unique<Scene>();
    // 8 particles per cell; the block holds 90 % of them, the ball the rest.
    const double cells = double(particleCount) / 8.0;
    const int32_t block = int32_t(std::cbrt(cells * 0.9 / 2.0));  // 2b x b x b cells
    SolverSettings settings;
    settings.useGpu = false;
    settings.cellSize = 1.0f;
    settings.sizeX = float(3 * block);
    settings.sizeY = float(2 * block);
    settings.sizeZ = float(2 * block);
    scene->solver = std::make_unique<LiquidSolver>();
    LiquidSolver& solver = *scene->solver;
    solver.Init(settings);
    scene->lattice = MeshLattice{solver.Shape()};
    scene->parameters = ComputeMeshParameters(0.0f, 0.0f, solver.dx);

    uint32_t state = 1337;
    const float radius = float(std::cbrt(cells * 0.1 * 3.0 / (4.0 * 3.14159)));
    const Vec3 ballCentre(solver.origin.x + 2.5f * float(block), 0.0f, 1.5f * float(block));
    solver.particles.reserve(size_t(particleCount));
    for (int32_t k = 0; k < 4 * block && solver.particles.size() < size_t(particleCount); ++k) {
        for (int32_t j = 0; j < 4 * block; ++j) {
            for (int32_t i = 0; i < 6 * block; ++i) {
                const Vec3 p =
                    solver.origin + Vec3(0.5f * (float(i) + 0.25f + 0.5f * Uniform(state)),
                                         0.5f * (float(j) + 0.25f + 0.5f * Uniform(state)),
                                         0.5f * (float(k) + 0.25f + 0.5f * Uniform(state)));
                const bool inBlock = i < 4 * block && j < 2 * block && k < 2 * block;
                const bool inBall = Length(p - ballCentre) < radius;
                if ((inBlock || inBall) && solver.particles.size() < size_t(particleCount)) {
                    Particle particle;
                    particle.position = p;
                    particle.velocity = Vec3(Uniform(state), Uniform(state), -3.0f);
                    if (inBall) {
                        particle.r = 0;
                        particle.liquidId = 1;
                    }
                    solver.particles.push_back(particle);
                }
            }
        }
    }
    for (int32_t w = 0; w < 50000; ++w) {
        WhitewaterParticle particle;
        particle.position = ballCentre + Vec3(Uniform(state), Uniform(state), Uniform(state)) * 20;
        particle.velocity = Vec3(Uniform(state), Uniform(state), Uniform(state)) * 50;
        particle.age = Uniform(state);
        particle.life = 1.0f + Uniform(state);
        solver.whitewater.push_back(particle);
    }
    // The export copies the solver's whitewater into the frame.
    solver.ExportFrameData(scene->frame, true);
    return *scene;
}

void SetCounters(benchmark::State& state, const Scene& scene) {
    state.counters["particles"] = double(scene.solver->particles.size());
    state.counters["vertices"] = double(scene.frame.vertices.size());
    state.counters["cells"] = double(scene.solver->CellCount());
}

void BM_Splat(benchmark::State& state) {
    Scene& scene = SceneFor(state.range(0));
    const int32_t threads = state.range(1) == 0 ? GetThreadPool().Participants() : 1;
    ParticleSplat splat;
    for (auto _ : state) {
        SplatParticles(scene.lattice, scene.solver->particles, scene.parameters.kernelRadius, splat,
                       threads);
    }
    state.counters["threads"] = threads;
    SetCounters(state, scene);
}

void BM_LevelSetAndRows(benchmark::State& state) {
    Scene& scene = SceneFor(state.range(0));
    ParticleSplat splat;
    SplatParticles(scene.lattice, scene.solver->particles, scene.parameters.kernelRadius, splat,
                   GetThreadPool().Participants());
    std::vector<float> phi;
    std::vector<uint8_t> rowFlags;
    for (auto _ : state) {
        phi.assign(size_t(scene.lattice.NodeCount()), OutsidePhi(scene.lattice));
        rowFlags.assign(size_t(scene.lattice.RowCount()), 0);
        ComputeLevelSet(scene.lattice, splat, scene.parameters.particleRadius, phi,
                        GetThreadPool());
        RowFlagsFromSplat(scene.lattice, splat, rowFlags);
        CloseLevelSetAtBoundary(scene.lattice, phi, GetThreadPool());
    }
    SetCounters(state, scene);
}

struct LevelSet {
    std::vector<float> phi;
    std::vector<uint8_t> rowFlags;
};

const LevelSet& LevelSetFor(Scene& scene) {
    static std::map<const Scene*, LevelSet> levelSets;
    LevelSet& levelSet = levelSets[&scene];
    if (levelSet.phi.empty()) {
        BuildParticleLevelSet(scene.lattice, scene.solver->particles, scene.parameters.kernelRadius,
                              scene.parameters.particleRadius, levelSet.phi, levelSet.rowFlags,
                              GetThreadPool());
        CloseLevelSetAtBoundary(scene.lattice, levelSet.phi, GetThreadPool());
    }
    return levelSet;
}

void BM_Extraction(benchmark::State& state) {
    Scene& scene = SceneFor(state.range(0));
    const LevelSet& levelSet = LevelSetFor(scene);
    std::vector<Vec3> vertices;
    std::vector<uint32_t> indices;
    for (auto _ : state) {
        vertices.clear();
        indices.clear();
        ExtractSurface(scene.lattice, levelSet.phi, levelSet.rowFlags, vertices, indices);
    }
    SetCounters(state, scene);
}

void BM_SmoothingAndNormals(benchmark::State& state) {
    Scene& scene = SceneFor(state.range(0));
    std::vector<Vec3> vertices;
    std::vector<Vec3> normals;
    for (auto _ : state) {
        vertices = scene.frame.vertices;
        SmoothMesh(vertices, scene.frame.indices, GetThreadPool());
        ComputeVertexNormals(vertices, scene.frame.indices, normals);
    }
    SetCounters(state, scene);
}

void BM_VertexColours(benchmark::State& state) {
    Scene& scene = SceneFor(state.range(0));
    FrameData frame;
    frame.vertices = scene.frame.vertices;
    for (auto _ : state) {
        scene.solver->TransferColoursToMesh(frame);
    }
    SetCounters(state, scene);
}

void BM_BuildSurfaceMesh(benchmark::State& state) {
    Scene& scene = SceneFor(state.range(0));
    FrameData frame;
    for (auto _ : state) {
        scene.solver->BuildSurfaceMesh(frame);
    }
    SetCounters(state, scene);
}

std::wstring BenchFile() {
    return (std::filesystem::temp_directory_path() / "ondrix_surface_bench_0001.qkc").wstring();
}

void BM_CacheWrite(benchmark::State& state) {
    Scene& scene = SceneFor(state.range(0));
    for (auto _ : state) {
        if (!WriteCacheFrame(BenchFile(), scene.frame)) {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) *
                            int64_t(std::filesystem::file_size(BenchFile())));
    SetCounters(state, scene);
    std::filesystem::remove(BenchFile());
}

void BM_CacheRead(benchmark::State& state) {
    Scene& scene = SceneFor(state.range(0));
    WriteCacheFrame(BenchFile(), scene.frame);
    for (auto _ : state) {
        FrameData frame;
        if (!ReadCacheFrame(BenchFile(), frame, state.range(1) == 1, state.range(1) == 2)) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(frame.vertices.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) *
                            int64_t(std::filesystem::file_size(BenchFile())));
    SetCounters(state, scene);
    std::filesystem::remove(BenchFile());
}

constexpr int64_t kOneMillion = 1000000;
constexpr int64_t kCap = 8000000;

// Second argument: 0 the pool's participants, 1 one thread.
BENCHMARK(BM_Splat)
    ->Args({kOneMillion, 0})
    ->Args({kOneMillion, 1})
    ->Args({kCap, 0})
    ->Args({kCap, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_LevelSetAndRows)
    ->Arg(kOneMillion)
    ->Arg(kCap)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_Extraction)
    ->Arg(kOneMillion)
    ->Arg(kCap)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_SmoothingAndNormals)
    ->Arg(kOneMillion)
    ->Arg(kCap)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_VertexColours)
    ->Arg(kOneMillion)
    ->Arg(kCap)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_BuildSurfaceMesh)
    ->Arg(kOneMillion)
    ->Arg(kCap)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_CacheWrite)
    ->Arg(kOneMillion)
    ->Arg(kCap)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
// Second argument: 0 full, 1 mesh only, 2 particles only.
BENCHMARK(BM_CacheRead)
    ->Args({kOneMillion, 0})
    ->Args({kCap, 0})
    ->Args({kCap, 1})
    ->Args({kCap, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
