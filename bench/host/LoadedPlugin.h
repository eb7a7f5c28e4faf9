#pragma once
// The plug-in module as the benchmarks of the host's commands run against it:
// loaded once for the program, as the application loads it, and kept until
// the program ends.

#include <benchmark/benchmark.h>

#include "host/PluginLoader.h"

namespace benchhost {

// The loaded plug-in, or null when it cannot be loaded; the benchmark is then
// skipped with the loader's reason.
inline host::PluginLoader* LoadedPlugin(benchmark::State& state) {
    static host::PluginLoader* const plugin = [] {
        auto* loader = new host::PluginLoader();
        loader->Load(host::DefaultPluginPath());
        return loader;
    }();
    if (plugin->Classes().empty()) {
        state.SkipWithError(("plug-in not loaded: " + plugin->error()).c_str());
        return nullptr;
    }
    return plugin;
}

}  // namespace benchhost
