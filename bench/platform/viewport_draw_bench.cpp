// The viewport drawing the wire of a liquid surface, as a run's redraw does:
// a sheet of `faces` triangles drawn face by face into the application's
// graphics window. heap_MB is what a window holds once it has drawn the
// sheet (until the next scene draw clears it); items_per_second are faces.
//
//   viewport_draw_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cmath>

#include "platform/max/Max.h"
#include "platform/max/MeshWire.h"

namespace {

// A wavy sheet of about `faces` triangles.
Mesh Sheet(int faces) {
    const int side = std::max(1, int(std::sqrt(faces / 2.0)));
    Mesh mesh;
    mesh.setNumVerts((side + 1) * (side + 1));
    mesh.setNumFaces(2 * side * side);
    for (int j = 0; j <= side; ++j)
        for (int i = 0; i <= side; ++i)
            mesh.setVert(i + j * (side + 1), float(i), float(j), std::sin(0.1f * float(i + j)));
    int face = 0;
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
            const DWORD corner = DWORD(i + j * (side + 1));
            mesh.faces[face++].setVerts(corner, corner + 1, corner + side + 2);
            mesh.faces[face++].setVerts(corner, corner + side + 2, corner + side + 1);
        }
    return mesh;
}

// The heap in use, with the blocks that have pages of their own.
size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void BM_DrawSurfaceWire(benchmark::State& state) {
    Mesh mesh = Sheet(int(state.range(0)));
    double held = 0.0;
    for (auto _ : state) {
        GraphicsWindow gw;
        const size_t before = HeapInUse();
        DrawMeshWire(&gw, mesh);
        const size_t after = HeapInUse();
        held = after > before ? double(after - before) : 0.0;
        benchmark::ClobberMemory();
    }
    state.counters["heap_MB"] = held / 1e6;
    state.SetItemsProcessed(int64_t(mesh.getNumFaces()) * int64_t(state.iterations()));
}
BENCHMARK(BM_DrawSurfaceWire)->Arg(20000)->Arg(350000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
