// Post-processing of a cached liquid surface for display and render, on 15
// copies (5 x 3 side by side, about 1M vertices) of the surface mesh of the
// scene of LiquidScene.h at 1M liquid particles: the display
// chain (smoothing level 3, wall snap), the render chain of a viscous liquid
// (level 2 with 158 leveling passes, viscosity 0.6, recomputed normals), the
// wall snap alone, the welding of a triangle soup and the display
// decimation. Second argument: 0 on the pool, 1 on one thread.
// ms_per_Mvertex is the wall time per million mesh vertices.
//
//   mesh_post_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <chrono>

#include "bench/surface/LiquidScene.h"
#include "solver/ThreadPool.h"
#include "surface/DisplayMesh.h"
#include "surface/LiquidMeshSmoothing.h"
#include "surface/WallSnap.h"

namespace {

using namespace df;

constexpr int64_t kOneMillion = 1000000;

ThreadPool& PoolFor(const benchmark::State& state) {
    static ThreadPool one(1);
    return state.range(1) == 1 ? one : GetThreadPool();
}

constexpr int kCopiesX = 5;
constexpr int kCopiesY = 3;

// The copies' domain: the scene's domain widened to hold them all.
DomainWalls Walls() {
    const bench::Scene& scene = bench::SceneFor(kOneMillion);
    DomainWalls walls;
    walls.closedX = walls.closedY = walls.closedBottom = walls.closedTop = true;
    walls.sizeX = scene.solver->settings.sizeX * kCopiesX;
    walls.sizeY = scene.solver->settings.sizeY * kCopiesY;
    walls.sizeZ = scene.solver->settings.sizeZ;
    walls.cellSize = scene.solver->dx;
    return walls;
}

const FrameData& Mesh() {
    static const FrameData mesh = [] {
        const bench::Scene& scene = bench::SceneFor(kOneMillion);
        const FrameData& one = scene.frame;
        FrameData copies;
        for (int j = 0; j < kCopiesY; ++j) {
            for (int i = 0; i < kCopiesX; ++i) {
                const Vec3 shift(float(i - kCopiesX / 2) * scene.solver->settings.sizeX,
                                 float(j - kCopiesY / 2) * scene.solver->settings.sizeY, 0.0f);
                const uint32_t base = uint32_t(copies.vertices.size());
                for (const Vec3& p : one.vertices) {
                    copies.vertices.push_back(p + shift);
                }
                for (uint32_t corner : one.indices) {
                    copies.indices.push_back(base + corner);
                }
                copies.normals.insert(copies.normals.end(), one.normals.begin(), one.normals.end());
                copies.vertexVelocities.insert(copies.vertexVelocities.end(),
                                               one.vertexVelocities.begin(),
                                               one.vertexVelocities.end());
                copies.vertexColours.insert(copies.vertexColours.end(), one.vertexColours.begin(),
                                            one.vertexColours.end());
            }
        }
        return copies;
    }();
    return mesh;
}

void SetCounters(benchmark::State& state, size_t vertices, double seconds) {
    state.counters["vertices"] = double(vertices);
    state.counters["ms_per_Mvertex"] =
        seconds * 1e3 / double(state.iterations()) / (double(vertices) / 1e6);
}

// Runs `work` on a fresh copy of `source` each iteration; the copy is not
// timed.
template <class Work>
void OnCopies(benchmark::State& state, const FrameData& source, Work work) {
    FrameData frame;
    double seconds = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        frame = source;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        work(frame);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(frame.vertices.data());
    }
    SetCounters(state, source.vertices.size(), seconds);
    state.counters["threads"] = double(PoolFor(state).Participants());
}

void BM_DisplayChain(benchmark::State& state) {
    const DomainWalls walls = Walls();
    ThreadPool& pool = PoolFor(state);
    OnCopies(state, Mesh(), [&](FrameData& frame) {
        SmoothLiquidMesh(frame, 3, false, 0, false, 30.0f, pool);
        SnapMeshToClosedWalls(frame, walls, pool);
    });
}

void BM_ViscousRenderChain(benchmark::State& state) {
    const DomainWalls walls = Walls();
    ThreadPool& pool = PoolFor(state);
    const int passes = LevelingPasses(0.6f, MeshTuning{});
    OnCopies(state, Mesh(), [&](FrameData& frame) {
        SmoothLiquidMesh(frame, 2, true, passes, false, 30.0f, pool);
        SnapMeshToClosedWalls(frame, walls, pool);
    });
    state.counters["passes"] = double(passes);
}

void BM_WallSnap(benchmark::State& state) {
    const DomainWalls walls = Walls();
    ThreadPool& pool = PoolFor(state);
    OnCopies(state, Mesh(), [&](FrameData& frame) { SnapMeshToClosedWalls(frame, walls, pool); });
}

// The scene's mesh as a triangle soup: welded, then smoothed at level 1.
void BM_WeldSoupLevelOne(benchmark::State& state) {
    // A third of the copies: a soup has six times the vertices.
    FrameData soup;
    const FrameData& mesh = Mesh();
    for (size_t c = 0; c < mesh.indices.size() / 3; ++c) {
        const uint32_t corner = mesh.indices[c];
        soup.indices.push_back(uint32_t(soup.vertices.size()));
        soup.vertices.push_back(mesh.vertices[corner]);
        soup.vertexVelocities.push_back(mesh.vertexVelocities[corner]);
    }
    ThreadPool& pool = PoolFor(state);
    OnCopies(state, soup,
             [&](FrameData& frame) { SmoothLiquidMesh(frame, 1, false, 0, false, 30.0f, pool); });
}

void BM_DisplayDecimation(benchmark::State& state) {
    DisplayMeshState display;
    display.displayFrame = Mesh();
    double seconds = 0.0;
    for (auto _ : state) {
        ++display.displayRevision;
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(SelectDisplayMesh(display, float(state.range(1)), false));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    SetCounters(state, display.displayFrame.vertices.size(), seconds);
    state.counters["kept_vertices"] = double(display.decimatedFrame.vertices.size());
}

BENCHMARK(BM_DisplayChain)
    ->Args({kOneMillion, 0})
    ->Args({kOneMillion, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(BM_ViscousRenderChain)
    ->Args({kOneMillion, 0})
    ->Args({kOneMillion, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_WallSnap)
    ->Args({kOneMillion, 0})
    ->Args({kOneMillion, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(BM_WeldSoupLevelOne)
    ->Args({kOneMillion, 0})
    ->Args({kOneMillion, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
// Second argument: viewport detail in percent (decimation runs serially).
BENCHMARK(BM_DisplayDecimation)
    ->Args({kOneMillion, 50})
    ->Args({kOneMillion, 10})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
