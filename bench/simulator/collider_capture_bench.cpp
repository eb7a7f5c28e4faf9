// Cost of capturing one collider of about 10 thousand or 1 million triangles
// per frame: a still collider converted once and then reused, its first
// conversion, and a moving collider with the run's caches (previous corners
// from the stored vertices) and without them (the remesh path, which
// evaluates the previous frame's transform).

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "simulator/ColliderCapture.h"
#include "simulator/SimulatorParamIds.h"
#include "tests/simulator/SimulatorStandIn.h"

namespace {

// Times GatherColliders on one generated collider mesh, with all scene building done before the
// timed loop. Each benchmark owns a CaptureScene, which fills the shared host interface with a
// simulator and a collider and keeps the output vector reused by its captures. The benchmarks
// differ in whether the collider has transform keys and in what happens to the caches between
// iterations: kept, cleared, or not passed at all.
constexpr int kTicksPerFrame = 160;

// A height-field grid of n x n quads (2 n^2 triangles).
Mesh GridMesh(int n) {
    Mesh mesh;
    mesh.setNumVerts((n + 1) * (n + 1));
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i)
            mesh.setVert(j * (n + 1) + i, Point3(static_cast<float>(i), static_cast<float>(j),
                                                 std::sin(0.1f * static_cast<float>(i + j))));
    }
    mesh.setNumFaces(2 * n * n);
    // Vertices lie row by row, n + 1 to a row, and both triangles of a quad wind counter-clockwise
    // seen from +z. For n = 2 the quad at i = 1, j = 1 has v = 4 and row = 3, giving (4, 5, 7) and
    // (5, 8, 7).
    int f = 0;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const DWORD v = static_cast<DWORD>(j * (n + 1) + i);
            const DWORD row = static_cast<DWORD>(n + 1);
            mesh.faces[f++].setVerts(v, v + 1, v + row);
            mesh.faces[f++].setVerts(v + 1, v + row + 1, v + row);
        }
    }
    return mesh;
}

// The grid side for about `triangles` triangles.
int GridSide(int64_t triangles) {
    // Rounding to a whole side makes the count approximate: 10000 gives side 71 and 10082
    // triangles, 1000000 gives 707 and 999698.
    return static_cast<int>(std::lround(std::sqrt(static_cast<double>(triangles) / 2.0)));
}

struct CaptureScene {
    explicit CaptureScene(int64_t triangles, bool moving) {
        GetCOREInterface()->ResetScene();
        simulator = NewSimulatorNode(L"Liquid");
        INode* collider = NewMeshNode(GridMesh(GridSide(triangles)));
        // The keys span 100000 frames, averaging 3 units of x per frame, so a long run does not
        // reach the end of the motion.
        if (moving)
            collider->SetTransformKeys(
                {{0, Matrix3()}, {100000 * kTicksPerFrame, TransMatrix(Point3(3e5f, 0.f, 0.f))}});
        BlockOf(simulator)->Append(kSimColliders, 1, &collider);
        domain = TransMatrix(Point3(5.f, 5.f, 0.f));
        worldToDomain = Inverse(domain);
    }
    ~CaptureScene() { GetCOREInterface()->ResetScene(); }

    void Capture(int frame, ColliderCaptureCaches* caches) {
        GatherColliders(GetCOREInterface(), simulator, BlockOf(simulator), frame * kTicksPerFrame,
                        kTicksPerFrame, domain, worldToDomain, settings, view, out, caches);
    }

    INode* simulator = nullptr;
    Matrix3 domain;
    Matrix3 worldToDomain;
    df::SolverSettings settings;
    LocalNullView view;
    std::vector<df::ColliderTri> out;
};

void StillReused(benchmark::State& state) {
    CaptureScene scene(state.range(0), false);
    ColliderCaptureCaches caches;
    // This untimed capture fills the caches, so the loop sees only reuse.
    scene.Capture(0, &caches);
    int frame = 1;
    for (auto _ : state) {
        scene.Capture(frame++, &caches);
        benchmark::DoNotOptimize(scene.out.data());
    }
    state.counters["triangles"] = static_cast<double>(scene.out.size());
}

void StillFirstFrame(benchmark::State& state) {
    CaptureScene scene(state.range(0), false);
    ColliderCaptureCaches caches;
    for (auto _ : state) {
        // Clearing inside the loop forces a new conversion each time; its own cost is part of the
        // measured time.
        caches.Clear();
        scene.Capture(0, &caches);
        benchmark::DoNotOptimize(scene.out.data());
    }
    state.counters["triangles"] = static_cast<double>(scene.out.size());
}

void MovingWithCaches(benchmark::State& state) {
    CaptureScene scene(state.range(0), true);
    ColliderCaptureCaches caches;
    int frame = 1;
    // Frame 1 is captured untimed so that the first timed frame already finds its predecessor in
    // the caches. Frames must then advance one by one.
    scene.Capture(frame++, &caches);
    for (auto _ : state) {
        scene.Capture(frame++, &caches);
        benchmark::DoNotOptimize(scene.out.data());
    }
    state.counters["triangles"] = static_cast<double>(scene.out.size());
}

void MovingWithoutCaches(benchmark::State& state) {
    CaptureScene scene(state.range(0), true);
    int frame = 1;
    for (auto _ : state) {
        scene.Capture(frame++, nullptr);
        benchmark::DoNotOptimize(scene.out.data());
    }
    // Reports the triangles really captured, which differ slightly from the requested count.
    state.counters["triangles"] = static_cast<double>(scene.out.size());
}

}  // namespace

BENCHMARK(StillReused)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(StillFirstFrame)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(MovingWithCaches)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(MovingWithoutCaches)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
