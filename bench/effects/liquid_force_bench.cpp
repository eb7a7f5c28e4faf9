// The liquid force per particle: one set-up per time, then twelve samples
// and the push for each particle. Threads either share one field (which
// serialises its evaluations) or each use a field of their own.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "effects/LiquidForce.h"
#include "resources/Module.h"
#include "simulator/CacheNaming.h"
#include "simulator/LiquidSimulator.h"
#include "simulator/PluginFilePath.h"
#include "simulator/SimulatorParamIds.h"
#include "surface/CacheFile.h"

namespace {

struct ForceScene {
    std::filesystem::path folder;
    INode* force = nullptr;
    std::vector<Point3> positions;
};

// A simulator whose frame 0 is a pool 40 x 40 x 10 (27 particles per cell)
// and a push force reading it; particles spread over the pool's surface.
ForceScene& Scene() {
    static ForceScene* scene = [] {
        static int module;
        AttachPluginModule(reinterpret_cast<HINSTANCE>(&module));
        auto* s = new ForceScene();
        const auto folder = std::filesystem::temp_directory_path() /
                            ("ondrix_force_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        s->folder = folder;
        INode* simulator = GetCOREInterface()->CreateObjectNode(
            static_cast<Object*>(GetLiquidSimulatorDesc()->Create(FALSE)), L"Pool");
        IParamBlock2* block = SimulatorOfNode(simulator)->pblock2;
        block->SetValue(kSimOutput, 0, folder.wstring().c_str());
        block->SetValue(kSimCellSize, 0, 1.0f);
        df::FrameData pool;
        const float step = 1.0f / 3.0f;
        for (float z = 0.5f * step; z < 10.0f; z += step)
            for (float y = 0.5f * step; y < 40.0f; y += step)
                for (float x = 0.5f * step; x < 40.0f; x += step) {
                    pool.particlePositions.push_back({x, y, z});
                    pool.particleVelocities.push_back({0.5f, 0.0f, 0.0f});
                }
        df::WriteCacheFrame(FileSystemPath(CacheFramePath(simulator, block, 0)), pool);
        auto* force = static_cast<QKLiquidForceObject*>(GetLiquidForceDesc()->Create(FALSE));
        s->force = GetCOREInterface()->CreateObjectNode(force, L"Force");
        force->pblock2->SetValue(kForceSimulator, 0, simulator);
        force->pblock2->SetValue(kForceObjectRadius, 0, 0.5f);
        for (int i = 0; i < 65536; ++i)
            s->positions.push_back(Point3(float(i % 256) * 0.15f + 1.0f,
                                          float(i / 256) * 0.15f + 1.0f,
                                          9.0f + float(i % 7) * 0.2f));
        return s;
    }();
    return *scene;
}

ForceField* NewField() {
    ForceScene& scene = Scene();
    return LiquidForceOfNode(scene.force)->GetForceField(scene.force);
}

void Evaluate(benchmark::State& state, ForceField* field) {
    const std::vector<Point3>& positions = Scene().positions;
    const TimeValue t = 160;
    size_t i = size_t(state.thread_index()) * 9973;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            field->Force(t, positions[i & 65535], Point3(0.0f, 0.0f, -0.1f), 0));
        ++i;
    }
    // One iteration is one particle: the time column is nanoseconds per
    // particle of each thread; particles/s adds the threads up.
    state.counters["particles/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

ForceField* gShared = nullptr;

void ForceSharedField(benchmark::State& state) {
    Evaluate(state, gShared);
}
BENCHMARK(ForceSharedField)->Threads(1)->Threads(4)->UseRealTime();

void ForceFieldPerThread(benchmark::State& state) {
    ForceField* field = NewField();
    Evaluate(state, field);
    field->DeleteThis();
}
BENCHMARK(ForceFieldPerThread)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    Scene();
    gShared = NewField();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gShared->DeleteThis();
    std::filesystem::remove_all(Scene().folder);
    return 0;
}
