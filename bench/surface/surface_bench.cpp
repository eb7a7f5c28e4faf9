// The surface mesher stage by stage and the frame cache file, at 1M and 8M
// liquid particles (the CPU solver's cap), on the scene of LiquidScene.h.
//
//   surface_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>

#include "bench/surface/LiquidScene.h"
#include "solver/LiquidSolver.h"
#include "solver/NativeFilePath.h"
#include "solver/ThreadPool.h"
#include "surface/CacheFile.h"
#include "surface/MeshParameters.h"
#include "surface/MeshSmoothing.h"
#include "surface/ParticleLevelSet.h"
#include "surface/SurfaceExtraction.h"
#include "surface/SurfaceMesher.h"

namespace {

using namespace df;
using bench::Scene;
using bench::SceneFor;

// Both sizes are read from the built scene, not from the benchmark argument, because SceneFor can
// place fewer particles than asked. For 1,000,000 the block edge truncates from 38.3 to 38 cells,
// so the block holds 16 * 38^3 = 877,952 particles instead of 900,000.
void SetCounters(benchmark::State& state, const Scene& scene) {
    state.counters["particles"] = double(scene.solver->particles.size());
    state.counters["vertices"] = double(scene.frame.vertices.size());
    state.counters["cells"] = double(scene.solver->CellCount());
}

void BM_Splat(benchmark::State& state) {
    Scene& scene = SceneFor(state.range(0));
    const int32_t threads = state.range(1) == 0 ? GetThreadPool().Participants() : 1;
    // Lives across iterations, so storage it keeps can be reused after the first pass.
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
    // Untimed input: the loop below reads this one splat again in every iteration.
    SplatParticles(scene.lattice, scene.solver->particles, scene.parameters.kernelRadius, splat,
                   GetThreadPool().Participants());
    std::vector<float> phi;
    std::vector<uint8_t> rowFlags;
    for (auto _ : state) {
        // Both arrays are refilled each time so that no iteration starts from the closed field of
        // the previous one. The fill is part of the measured time, but assign to the same size
        // does not allocate again.
        phi.assign(size_t(scene.lattice.NodeCount()), OutsidePhi(scene.lattice));
        rowFlags.assign(size_t(scene.lattice.RowCount()), 0);
        ComputeLevelSet(scene.lattice, splat, scene.parameters.particleRadius, phi,
                        GetThreadPool());
        RowFlagsFromSplat(scene.lattice, splat, rowFlags);
        // Has to follow ComputeLevelSet, since it works on the finished phi; the row flags depend
        // on the splat alone.
        CloseLevelSetAtBoundary(scene.lattice, phi, GetThreadPool());
    }
    SetCounters(state, scene);
}

// The input of the extraction: phi has one value per lattice node, rowFlags one per lattice row.
struct LevelSet {
    std::vector<float> phi;
    std::vector<uint8_t> rowFlags;
};

// Builds the level set on first request and keeps it for the process, with an empty phi meaning
// not built yet. The scene's address can serve as key because SceneFor owns each scene through a
// unique_ptr in a static map and never erases it.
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

// Second argument: 0 the serial extraction, else the parallel one on a pool
// of that many participants.
void BM_Extraction(benchmark::State& state) {
    Scene& scene = SceneFor(state.range(0));
    const LevelSet& levelSet = LevelSetFor(scene);
    const int32_t participants = int32_t(state.range(1));
    // Created before the loop so that starting threads is not timed. One participant still takes
    // the parallel overload, so comparing arguments 0 and 1 shows what that path costs without
    // extra threads.
    std::unique_ptr<ThreadPool> pool;
    if (participants > 0) {
        pool = std::make_unique<ThreadPool>(participants);
    }
    std::vector<Vec3> vertices;
    std::vector<uint32_t> indices;
    for (auto _ : state) {
        // clear keeps the capacity, so mainly the first iteration pays for growing the arrays.
        vertices.clear();
        indices.clear();
        if (pool) {
            ExtractSurface(scene.lattice, levelSet.phi, levelSet.rowFlags, vertices, indices,
                           *pool);
        } else {
            ExtractSurface(scene.lattice, levelSet.phi, levelSet.rowFlags, vertices, indices);
        }
    }
    state.counters["threads"] = participants;
    SetCounters(state, scene);
}

void BM_SmoothingAndNormals(benchmark::State& state) {
    Scene& scene = SceneFor(state.range(0));
    std::vector<Vec3> vertices;
    std::vector<Vec3> normals;
    for (auto _ : state) {
        // Smoothing works in place, so each iteration starts from the scene's vertices again;
        // otherwise the mesh would get smoother with every pass. This copy is timed.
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
    // A local frame leaves scene.frame untouched, which the other benchmarks and SetCounters read.
    FrameData frame;
    for (auto _ : state) {
        scene.solver->BuildSurfaceMesh(frame);
    }
    SetCounters(state, scene);
}

// One fixed path for the write and the read benchmark; each removes the file when it ends.
FilePath BenchFile() {
    return NativeFilePath::Of(std::filesystem::temp_directory_path() /
                              "ondrix_surface_bench_0001.qkc");
}

void BM_CacheWrite(benchmark::State& state) {
    Scene& scene = SceneFor(state.range(0));
    for (auto _ : state) {
        if (!WriteCacheFrame(BenchFile(), scene.frame)) {
            state.SkipWithError("write failed");
            // SkipWithError does not leave the loop by itself, so the break is needed.
            break;
        }
    }
    // The size must be taken before the file is removed below. Every iteration overwrites the same
    // file, so the total is iterations times one file size.
    state.SetBytesProcessed(int64_t(state.iterations()) *
                            int64_t(std::filesystem::file_size(BenchFile().Native())));
    SetCounters(state, scene);
    std::filesystem::remove(BenchFile().Native());
}

void BM_CacheRead(benchmark::State& state) {
    Scene& scene = SceneFor(state.range(0));
    WriteCacheFrame(BenchFile(), scene.frame);
    for (auto _ : state) {
        // A new frame per iteration, so allocating its arrays is part of the read time.
        FrameData frame;
        if (!ReadCacheFrame(BenchFile(), frame, state.range(1) == 1, state.range(1) == 2)) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(frame.vertices.data());
    }
    // Counts the whole file in all three modes, so the rate of a partial read is relative to the
    // full file size.
    state.SetBytesProcessed(int64_t(state.iterations()) *
                            int64_t(std::filesystem::file_size(BenchFile().Native())));
    SetCounters(state, scene);
    std::filesystem::remove(BenchFile().Native());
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
// Real time is used because the work runs on pool threads, which the main thread's CPU time would
// leave out.
BENCHMARK(BM_LevelSetAndRows)
    ->Arg(kOneMillion)
    ->Arg(kCap)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_Extraction)
    ->Args({kOneMillion, 0})
    ->Args({kOneMillion, 1})
    ->Args({kOneMillion, 8})
    ->Args({kCap, 0})
    ->Args({kCap, 8})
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
