// Whitewater render geometry per million particles: the renderer's frame
// geometry (selection and shapes with normals, velocities and face ids), and
// the application's render mesh of a whitewater object, which also reads the
// frame's cache file and fits nothing (no bubbles in a liquid surface here).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "effects/WhitewaterObject.h"
#include "effects/WhitewaterShapes.h"
#include "platform/win32/Text.h"
#include "resources/Module.h"
#include "simulator/CacheNaming.h"
#include "simulator/PluginFilePath.h"
#include "surface/CacheFile.h"

namespace {

// Sets both the number of records made and the divisor in PerMillion, so the reported figure stays
// per million if this changes.
constexpr std::size_t kParticles = 1000000;

// Spray, foam and bubbles in equal shares, lives spread so the hashes vary.
std::vector<df::WhitewaterParticle> Records() {
    std::vector<df::WhitewaterParticle> records(kParticles);
    for (std::size_t i = 0; i < records.size(); ++i) {
        df::WhitewaterParticle& w = records[i];
        // A million records fill a 1000 x 1000 grid in x and y exactly once: record 2345 is at
        // (345, 2, 14).
        w.position = {float(i % 1000), float(i / 1000 % 1000), float(i % 37)};
        w.velocity = {1.0f, 0.5f, -2.0f};
        // Lives run from 1 to just under 2. Steps of 1e-6 are wider than the float spacing of
        // about 1.2e-7 there, so every life is distinct.
        w.life = 1.0f + float(i) * 1e-6f;
        w.type = static_cast<uint8_t>(i % 3);
    }
    return records;
}

void PerMillion(benchmark::State& state) {
    // The rate is millions of particles times iterations over elapsed time, and inverting it gives
    // seconds per million: 10 iterations in 2 s are 5 million a second, shown as 0.2 s or 200m.
    state.counters["per_Mparticle"] = benchmark::Counter(
        static_cast<double>(kParticles) / 1e6,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_WhitewaterFrameGeometry(benchmark::State& state) {
    const std::vector<df::WhitewaterParticle> records = Records();
    const df::WhitewaterDisplaySettings settings;
    // Holds pointers into the records, which must therefore stay alive and unresized while the
    // geometry is built. The list and the output live outside the loop, so their storage can serve
    // again in the next iteration.
    std::vector<const df::WhitewaterParticle*> kept;
    df::FrameData out;
    for (auto _ : state) {
        df::SelectWhitewater(records, settings, kept);
        benchmark::DoNotOptimize(df::BuildWhitewaterFrameGeometry(kept, settings, {}, out));
    }
    PerMillion(state);
}
BENCHMARK(BM_WhitewaterFrameGeometry)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_WhitewaterRenderMesh(benchmark::State& state) {
    // Only the address of this variable is used, as a module handle.
    static int fakeModule;
    AttachPluginModule(reinterpret_cast<HINSTANCE>(&fakeModule));
    GetCOREInterface()->ResetScene();
    SetFrameRate(30);
    SetTicksPerFrame(160);
    // The process id keeps two runs at the same time apart; otherwise the first to finish would
    // delete the other's folder.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("ondrix_whitewater_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    auto* sim = static_cast<Object*>(GetLiquidSimulatorDesc()->Create(FALSE));
    INode* simNode = GetCOREInterface()->CreateObjectNode(sim, L"Liquid");
    IParamBlock2* simBlock = sim->GetParamBlock(0);
    simBlock->SetValue(kSimOutput, 0, (win32host::Utf8ToWide(folder.string()) + L"\\").c_str());
    simBlock->SetValue(kSimCacheName, 0, L"Bench");
    df::FrameData frame;
    frame.whitewater = Records();
    // The path is derived from the simulator's node and parameters, so output folder and cache
    // name have to be set before this. Frame 0 is the one the render mesh is asked for below.
    const std::wstring path = CacheFramePath(simNode, simBlock, 0);
    // The directory is made from the finished path, so a subfolder in it exists before the frame
    // is written.
    std::filesystem::create_directories(FileSystemPath(path).Native().parent_path());
    df::WriteCacheFrame(FileSystemPath(path), frame);

    auto* object = static_cast<QKLiquidWhitewater*>(GetLiquidWhitewaterDesc()->Create(FALSE));
    INode* node = GetCOREInterface()->CreateObjectNode(object, L"Whitewater");
    // Links the whitewater object to the simulator whose cache was just written; the particles
    // reach the mesh through this reference.
    object->block->SetValue(kWWSimulator, 0, simNode);
    View view;
    BOOL needDelete = FALSE;
    for (auto _ : state)
        benchmark::DoNotOptimize(object->GetRenderMesh(0, node, view, needDelete));
    PerMillion(state);
    // The scene goes first, so its objects are gone before their cache folder is deleted.
    GetCOREInterface()->ResetScene();
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_WhitewaterRenderMesh)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
