// The simulation's memory estimate against what the run really takes: each
// host sample that simulates and a table of scenes of every kind the
// estimate must see (Table), run by the headless host in a child process.
// The host logs the estimate as the run starts ("the simulation holds about
// ..."); the peak is the child's maximum resident set (wait4). The baseline
// is the same scene loaded without its commands, so that the run's own share
// can be told from the host's and the plug-in's. The splashes run again with
// their mesh hidden, which tells the viewport's share of their peak.
//
// usage: run_memory [--host PATH] [--samples DIR] [NAME ...]
// NAMEs pick scenes: sample file names without ".json", or names of Table.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/host/HostChild.h"
#include "tests/host/SphereDropScene.h"
#include "tests/host/SplashScene.h"

namespace {

namespace fs = std::filesystem;

// A scene of the table: a tank simulator "Tank" with its sources, as text.
struct TableScene {
    std::string name;
    std::string text;
};

// A scene in centimetres at 30 frames a second over frames 0 to `last`: the
// simulator "Tank" of a `x` x `y` x `z` domain in cells of `cell`, its other
// parameters (`tank`, JSON members, each followed by a comma) and the other
// nodes (`nodes`, JSON objects, each followed by a comma), simulated once.
std::string TankScene(const std::string& name, int last, double x, double y, double z, double cell,
                      const std::string& tank, const std::string& nodes) {
    std::ostringstream text;
    text << R"({
  "scene": { "frameRate": 30, "units": { "type": "centimeters", "scale": 1.0 },
             "animationRange": [0, )"
         << last << R"(], "filePath": ")" << name << R"(.max" },
  "nodes": [ )"
         << nodes << R"(
    { "name": "Tank", "class": "QK_LiquidSimulator",
      "params": { )"
         << tank << R"( "size_x": )" << x << R"(, "size_y": )" << y << R"(, "size_z": )" << z
         << R"(, "cell_size": )" << cell << R"(, "start_frame": 0, "end_frame": )" << last
         << R"(, "use_cuda": false } } ],
  "commands": [ { "command": "simulate", "node": "Tank" } ]
})";
    return text.str();
}

// A source of the table's scenes: `params` are its JSON members after its
// name, ending with the source's parameters.
std::string Source(const std::string& name, const std::string& params) {
    return R"({ "name": ")" + name + R"(", "class": "QK_LiquidSource", )" + params + " },";
}

// Filled once at the start frame and then left to move.
const char* const kOnce =
    R"("flow": { "keys": [ { "frame": 0, "value": 1.0 }, { "frame": 1, "value": 0.0 } ] })";

// The scenes beside the samples, one of each kind the estimate must see:
// jets that emit all along, splashes and sheets, still volumes, fine and
// coarse grids, with and without whitewater and the viewport's mesh.
std::vector<TableScene> Table() {
    const std::string once = kOnce;
    return {
        // 80 x 40 x 50 cm in 1 cm cells, a sphere that keeps emitting
        // sideways for 40 frames against the far wall, every other setting at
        // its default (whitewater on).
        {"jet",
         TankScene(
             "jet", 39, 80, 40, 50, 1, R"("substeps": 2, "sources": ["Jet"],)",
             Source("Jet", R"("transform": { "position": [-32, 0, 30], "rotation": [0, 90, 0] },
      "params": { "shape": 0, "size": 4.0, "vel_x": 150.0 })"))},
        // A jet at 400 cm/s across a 160 x 60 x 80 cm tank in 1 cm cells for
        // 31 frames, whitewater on.
        {"jet_fast",
         TankScene(
             "jet_fast", 30, 160, 60, 80, 1, R"("sources": ["Jet"],)",
             Source("Jet", R"("transform": { "position": [-70, 0, 50], "rotation": [0, 90, 0] },
      "params": { "shape": 0, "size": 4.0, "vel_x": 400.0 })"))},
        // A jet falling 60 cm onto the floor of a 60 x 60 x 70 cm tank in 1 cm
        // cells for 40 frames, whitewater on.
        {"jet_fall", TankScene("jet_fall", 39, 60, 60, 70, 1, R"("sources": ["Jet"],)",
                               Source("Jet", R"("transform": { "position": [0, 0, 60] },
      "params": { "shape": 0, "size": 3.0, "vel_z": -120.0 })"))},
        {"sphere_drop", hosttest::kSphereDropScene},
        {"splash", hosttest::kSplashScene},
        // A sphere of 20 cm radius dropped from 60 cm into a 100 cm tank of
        // fine 1 cm cells.
        {"sphere_drop_fine", TankScene("sphere_drop_fine", 30, 100, 100, 100, 1,
                                       R"("sources": ["Drop"],)",
                                       Source("Drop", R"("transform": { "position": [0, 0, 60] },
      "params": { "shape": 0, "size": 20.0, )" + once + "}"))},
        // A 20 cm box of liquid thrown up and across a 200 x 80 x 60 cm basin.
        {"box_throw", TankScene("box_throw", 30, 200, 80, 60, 1, R"("sources": ["Throw"],)",
                                Source("Throw", R"("transform": { "position": [-75, 0, 30] },
      "params": { "shape": 1, "size": 10.0, "vel_x": 250.0, "vel_z": 100.0, )" +
                                                    once + "}"))},
        // A column of 30 x 30 x 250 cm (a box mesh) released in a tall tank
        // of 1.5 cm cells: it falls and climbs the walls.
        {"column",
         TankScene("column", 30, 120, 120, 270, 1.5, R"("sources": ["Column"],)",
                   R"({ "name": "ColumnBox", "class": "Box", "transform": { "position": [0, 0, 5] },
      "params": { "width": 30.0, "length": 30.0, "height": 250.0 } },
    )" + Source("Column", R"("params": { "shape": 2, "mesh_node": "ColumnBox", )" + once + "}"))},
        // A dam of 60 x 80 x 60 cm (a box mesh) at one end of a 200 x 80 x 100
        // cm tank of 1 cm cells.
        {"dam",
         TankScene("dam", 30, 200, 80, 100, 1, R"("sources": ["Dam"],)",
                   R"({ "name": "DamBox", "class": "Box", "transform": { "position": [-70, 0, 0] },
      "params": { "width": 60.0, "length": 80.0, "height": 60.0 } },
    )" + Source("Dam", R"("params": { "shape": 2, "mesh_node": "DamBox", )" + once + "}"))},
        // A pool filling the floor of a 200 x 200 x 100 cm tank in coarse 2.5
        // cm cells, filled once and left still for 20 frames, whitewater off.
        {"still_pool", TankScene("still_pool", 19, 200, 200, 100, 2.5,
                                 R"("whitewater": false, "sources": ["Pool"],)",
                                 Source("Pool", R"("transform": { "position": [0, 0, 20] },
      "params": { "shape": 1, "size": 100.0, )" + once +
                                                    "}"))},
        // A wide shallow pool: 20 cm of liquid (a box mesh) over the whole
        // floor of a 300 x 300 x 60 cm tank of 1.5 cm cells, left still.
        {"wide_pool", TankScene("wide_pool", 20, 300, 300, 60, 1.5, R"("sources": ["Pool"],)",
                                R"({ "name": "PoolBox", "class": "Box",
      "params": { "width": 300.0, "length": 300.0, "height": 20.0 } },
    )" + Source("Pool", R"("params": { "shape": 2, "mesh_node": "PoolBox", )" + once + "}"))},
        // A 16 cm block released in a 40 x 40 x 30 cm tank of fine 0.5 cm
        // cells: a small dam break, 10 frames.
        {
            "fine_block", TankScene("fine_block", 9, 40, 40, 30, 0.5, R"("sources": ["Block"],)",
                                    Source("Block", R"("transform": { "position": [-10, 0, 8] },
      "params": { "shape": 1, "size": 8.0, )" + once + "}"))},
        // 100000 x 1 x 1 cm at the smallest cell: a large grid that never
        // holds liquid, so nothing but its fixed arrays counts.
        {"long_domain", TankScene("long_domain", 3, 100000, 1, 1, 0.25, "", "")},
    };
}

using benchhost::ChildRun;

// Runs the host on a scene in `folder`, its output in a file there.
ChildRun RunHost(const std::string& host, const fs::path& folder, const std::string& scene,
                 bool commands) {
    std::vector<std::string> arguments = {(folder / (scene + ".json")).string()};
    if (!commands)
        arguments.push_back("--no-commands");
    return benchhost::RunHostChild(host, folder, arguments,
                                   folder / (scene + (commands ? ".run.txt" : ".base.txt")));
}

// The figure of "the simulation holds about 172 MB", in bytes; 0 without one.
double LoggedEstimate(const std::string& output) {
    const std::string marker = "the simulation holds about ";
    const size_t at = output.find(marker);
    if (at == std::string::npos)
        return 0.0;
    std::istringstream in(output.substr(at + marker.size()));
    double value = 0.0;
    std::string unit;
    in >> value >> unit;
    const double scale = unit.rfind("GB", 0) == 0   ? 1e9
                         : unit.rfind("MB", 0) == 0 ? 1e6
                         : unit.rfind("kB", 0) == 0 ? 1e3
                                                    : 1.0;
    return value * scale;
}

// The whole number after `marker` in the output; 0 without one.
double NumberAfter(const std::string& output, const std::string& marker) {
    const size_t at = output.find(marker);
    if (at == std::string::npos)
        return 0.0;
    return std::strtod(output.c_str() + at + marker.size(), nullptr);
}

// The scene with its simulator's mesh not shown while it runs.
std::string HiddenMesh(std::string text) {
    const std::string params = "\"params\": { ";
    const size_t at = text.find(params, text.find("QK_LiquidSimulator"));
    return text.insert(at + params.size(), "\"show_mesh\": false, ");
}

bool Wanted(const std::vector<std::string>& names, const std::string& name) {
    if (names.empty())
        return true;
    for (const std::string& n : names)
        if (n == name)
            return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::string host = ONDRIX_HOST_PROGRAM;
    fs::path samples = ONDRIX_SAMPLES_DIR;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--host" && i + 1 < argc) {
            host = argv[++i];
        } else if (arg == "--samples" && i + 1 < argc) {
            samples = argv[++i];
        } else if (arg == "--help" || arg == "-h") {
            std::cout << "usage: run_memory [--host PATH] [--samples DIR] [NAME ...]\n";
            return 0;
        } else {
            names.push_back(arg);
        }
    }
    // The samples run from a copy, so that their caches stay out of the tree;
    // in name order, so that the dam break's cache is there for the remesh.
    const fs::path folder =
        fs::temp_directory_path() / ("ondrix_run_memory_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::vector<std::string> scenes;
    for (const fs::directory_entry& entry : fs::directory_iterator(samples))
        if (entry.path().extension() == ".json") {
            fs::copy_file(entry.path(), folder / entry.path().filename());
            scenes.push_back(entry.path().stem().string());
        }
    std::sort(scenes.begin(), scenes.end());
    // Each splash again with its mesh not shown in the viewport until the
    // run ends: the difference of the peaks is the viewport's share.
    const char* const withHiddenMesh[] = {"sphere_drop", "splash"};
    for (const TableScene& scene : Table()) {
        std::ofstream(folder / (scene.name + ".json")) << scene.text;
        scenes.push_back(scene.name);
    }
    for (const TableScene& scene : Table())
        for (const char* name : withHiddenMesh)
            if (scene.name == name) {
                std::ofstream(folder / (scene.name + "_hidden.json")) << HiddenMesh(scene.text);
                scenes.push_back(scene.name + "_hidden");
            }

    std::printf("%-20s %9s %9s %9s %9s %10s %10s %10s\n", "scene (MB)", "estimate", "peak",
                "baseline", "est/peak", "est/(run)", "particles", "estimated");
    std::map<std::string, double> peaks;
    for (const std::string& scene : scenes) {
        if (!Wanted(names, scene))
            continue;
        const ChildRun run = RunHost(host, folder, scene, true);
        peaks[scene] = run.peakBytes;
        const double estimate = LoggedEstimate(run.output);
        if (estimate == 0.0) {
            std::printf("%-20s %9s %9.1f  (exit %d, no simulation)\n", scene.c_str(), "-",
                        run.peakBytes / 1e6, run.status);
            continue;
        }
        const ChildRun base = RunHost(host, folder, scene, false);
        const double own = run.peakBytes - base.peakBytes;
        // The particles the run ends with, and those the log estimated.
        std::printf("%-20s %9.1f %9.1f %9.1f %9.2f %10.2f %10.0f %10.0f%s\n", scene.c_str(),
                    estimate / 1e6, run.peakBytes / 1e6, base.peakBytes / 1e6,
                    estimate / run.peakBytes, own > 0.0 ? estimate / own : 0.0,
                    NumberAfter(run.output, "parts="), NumberAfter(run.output, "an estimated "),
                    run.status == 0 ? "" : "  (the run failed)");
        std::fflush(stdout);
    }
    for (const char* name : withHiddenMesh) {
        const auto shown = peaks.find(name);
        const auto hidden = peaks.find(std::string(name) + "_hidden");
        if (shown != peaks.end() && hidden != peaks.end())
            std::printf("the viewport's share of %s's peak: %.1f MB of %.1f MB\n", name,
                        (shown->second - hidden->second) / 1e6, shown->second / 1e6);
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
