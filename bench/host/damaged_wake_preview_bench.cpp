// The host's 120 x 90 preview of an ocean whose wake cache frame holds
// crests and troughs from cell to cell, 20 units high, and a hull dent
// (tests/host/WaveWakeFrame.h): once as the wake writer wrote it, and once with the height scale of
// its file set to 1e9 (one damaged float). Each run builds the ocean's mesh from the frame and
// traces the preview, as the render command does; the damaged frame must
// cost what the genuine one costs.

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "bench/host/LoadedPlugin.h"
#include "host/Commands.h"
#include "host/SceneJson.h"
#include "ocean/WakeFrame.h"
#include "platform/max/Interface.h"
#include "solver/NativeFilePath.h"
#include "tests/host/WaveWakeFrame.h"

namespace {

namespace fs = std::filesystem;

// Writes frame 0 of the ocean's default wake cache beside the scene, with
// its height scale set to `heightScale` in the file.
bool WriteWakeCache(const fs::path& folder, float heightScale) {
    const fs::path file = folder / "Ondrix_Cache" / "sea" / "Sea_wake_0000.qkwake";
    fs::create_directories(file.parent_path());
    if (!df::WriteWakeFrame(df::NativeFilePath::Of(file), hosttest::WaveWakeFrame()))
        return false;
    std::vector<char> bytes;
    {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::memcpy(&bytes[32], &heightScale, sizeof heightScale);
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), std::streamsize(bytes.size()));
    return true;
}

void BM_OceanPreviewWithWakeHeightScale(benchmark::State& state) {
    host::PluginLoader* const plugin = benchhost::LoadedPlugin(state);
    if (plugin == nullptr)
        return;
    const float heightScale = state.range(0) == 0 ? 20.0f : 1e9f;
    const fs::path folder = fs::temp_directory_path() / "ondrix_damaged_wake_preview_bench";
    fs::remove_all(folder);
    fs::create_directories(folder);
    GetCOREInterface()->ResetScene();
    const host::Json scene = host::Json::parse(R"({
        "frameRate": 30, "units": { "type": "centimeters", "scale": 1.0 },
        "animationRange": [0, 24], "filePath": ")" +
                                               (folder / "sea.max").string() + R"(" })");
    const host::Json nodes = host::Json::parse(R"([
        { "name": "Sea", "class": "QK_Ocean",
          "params": { "outer_radius": 1200.0, "detail_radius": 960.0, "angular_segs": 400,
                      "radial_rings": 16 } } ])");
    std::string error;
    if (!WriteWakeCache(folder, heightScale) || !host::ApplySceneSettings(scene, error) ||
        !host::BuildNodes(nodes, false, error)) {
        state.SkipWithError(error.empty() ? "no wake cache" : error.c_str());
        return;
    }
    const host::Json render = host::Json::parse(
        R"({"command": "render", "view": "top", "width": 120, "height": 90, "frame": 0,
            "file": ")" +
        (folder / "sea.png").string() + R"("})");
    std::ostringstream out;
    host::CommandContext context;
    context.out = &out;
    context.pluginSymbol = [plugin](const char* name) { return plugin->Export(name); };
    for (auto _ : state) {
        if (!host::RunCommand(render, context, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    state.counters["height_scale"] = heightScale;
    GetCOREInterface()->ResetScene();
    fs::remove_all(folder);
}
// Arg 0: the genuine scale; 1: the damaged one, one run only (it once took
// a minute).
BENCHMARK(BM_OceanPreviewWithWakeHeightScale)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
