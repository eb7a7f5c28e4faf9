// Building a scene from its file: a chain of parented nodes (each the child
// of the one before) and a flat list of the same size, then saving it as
// JSON, as the host does for a scene file with a deep hierarchy.

#include <benchmark/benchmark.h>

#include <string>

#include "bench/host/LoadedPlugin.h"
#include "host/SceneJson.h"

namespace {

std::string NodeName(int i) {
    std::string name = "N";
    name += std::to_string(i);
    return name;
}

host::Json NodeList(int count, bool chained) {
    host::Json nodes = host::Json::array();
    for (int i = 0; i < count; ++i) {
        host::Json node = {{"name", NodeName(i)},
                           {"class", "QK_LiquidSource"},
                           {"transform", {{"position", {i, 0.5 * i, 1}}}}};
        if (chained && i > 0)
            node["parent"] = NodeName(i - 1);
        nodes.push_back(node);
    }
    return nodes;
}

void BuildAndSave(benchmark::State& state, bool chained) {
    if (benchhost::LoadedPlugin(state) == nullptr)
        return;
    const host::Json nodes = NodeList(static_cast<int>(state.range(0)), chained);
    for (auto _ : state) {
        std::string error;
        if (!host::BuildNodes(nodes, false, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        benchmark::DoNotOptimize(host::WriteScene());
        state.PauseTiming();
        GetCOREInterface()->ResetScene();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ParentedChain(benchmark::State& state) {
    BuildAndSave(state, true);
}
BENCHMARK(BM_ParentedChain)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_FlatNodes(benchmark::State& state) {
    BuildAndSave(state, false);
}
BENCHMARK(BM_FlatNodes)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
