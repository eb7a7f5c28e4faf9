// Cost of remeshing a cache per frame: eight cached frames of about 150
// thousand particles in a 60 x 60 x 60 cell domain, with the frames written
// by the writer thread, and with the writes discarded (what the meshing alone
// costs; the difference is the part of the writes the thread does not hide).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/win32/Text.h"
#include "resources/Module.h"
#include "simulator/CacheNaming.h"
#include "simulator/LiquidSimulator.h"
#include "simulator/PluginFilePath.h"
#include "simulator/Remesh.h"
#include "surface/CacheFile.h"

namespace {

// Measures remeshing of a whole cache that is generated once and shared by both benchmarks. The
// first call to Scene() registers the plugin class, builds a simulator node and writes the
// particle frames to a temporary folder; this happens ahead of the timed loop. One benchmark then
// goes through remesh, the other through RemeshWithWriter with a writer that stores nothing.
constexpr int kFrames = 8;

struct RemeshScene {
    RemeshScene() {
        // Only the address matters: it serves as a non-null module handle, and being static it
        // stays valid until the process ends.
        static int fakeModule;
        AttachPluginModule(reinterpret_cast<HINSTANCE>(&fakeModule));
        ClassDirectory::Get().Add(GetLiquidSimulatorDesc());
        GetCOREInterface()->ResetScene();
        GetCOREInterface()->SetDrawOnRedraw(false);
        folder = std::filesystem::temp_directory_path() /
                 ("ondrix_remesh_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        node = GetCOREInterface()->CreateObjectNode(
            static_cast<Object*>(GetLiquidSimulatorDesc()->Create(FALSE)), L"Pool");
        IParamBlock2* block = SimulatorBlockOf(node);
        for (ParamID size : {kSimSizeX, kSimSizeY, kSimSizeZ})
            block->SetValue(size, 0, 60.f);
        block->SetValue(kSimCellSize, 0, 1.f);
        // The end frame is inclusive: 7 for eight frames, matching files 0 to 7 written below.
        block->SetValue(kSimEndFrame, 0, kFrames - 1);
        block->SetValue(kSimCacheName, 0, L"Pool");
        const std::wstring output = win32host::Utf8ToWide(folder.string()) + L"\\";
        block->SetValue(kSimOutput, 0, output.c_str());
        for (int f = 0; f < kFrames; ++f) {
            // 40 x 60 x 60 points make 144000 particles. The 0.5 spacing puts eight in each unit
            // cell, and the block rises by 0.1 per frame, so the frames differ.
            df::FrameData frame;
            for (int z = 0; z < 40; ++z)
                for (int y = -30; y < 30; ++y)
                    for (int x = -30; x < 30; ++x)
                        frame.particlePositions.push_back(
                            df::Vec3{0.5f * x, 0.5f * y, 0.25f + 0.5f * z + 0.1f * f});
            // The path is derived from the node and its block, so the output folder and cache name
            // must be set before this.
            df::WriteCacheFrame(FileSystemPath(CacheFramePath(node, block, f)), frame);
        }
    }
    ~RemeshScene() {
        GetCOREInterface()->ResetScene();
        std::filesystem::remove_all(folder);
    }
    std::filesystem::path folder;
    INode* node = nullptr;
};

RemeshScene& Scene() {
    static RemeshScene scene;
    return scene;
}

void BM_RemeshWritingFrames(benchmark::State& state) {
    RemeshScene& scene = Scene();
    for (auto _ : state)
        benchmark::DoNotOptimize(remesh(scene.node));
    state.SetItemsProcessed(state.iterations() * kFrames);
}
// Wall time is needed because the writer thread's work would not show in the calling thread's CPU
// time.
BENCHMARK(BM_RemeshWritingFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RemeshDiscardingFrames(benchmark::State& state) {
    RemeshScene& scene = Scene();
    // Returning true reports each frame as written, so the remesh carries on without touching the
    // disk.
    for (auto _ : state)
        benchmark::DoNotOptimize(RemeshWithWriter(
            scene.node,
            [](const std::wstring&, const df::FrameData&, std::wstring&) { return true; }));
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_RemeshDiscardingFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
