// The simulation's memory estimate against what the run really takes: each
// host sample that simulates and a table of scenes of every kind the
// estimate must see (kTable), run by the headless host in a child process. The host logs the
// estimate as the run starts ("the simulation holds about ..."); the peak is
// the child's maximum resident set (wait4). The baseline is the same scene
// loaded without its commands, so that the run's own share can be told from
// the host's and the plug-in's.
//
// usage: run_memory [--host PATH] [--samples DIR] [NAME ...]
// NAMEs pick scenes: sample file names without ".json", or names of kTable.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/host/HostChild.h"
#include "tests/host/SphereDropScene.h"

namespace {

namespace fs = std::filesystem;

// A scene of the table: a tank simulator "Tank" with its sources, as text.
struct TableScene {
    const char* name;
    const char* text;
};

// The scenes beside the samples, one of each kind the estimate must see:
// jets that emit all along, splashes and sheets, still volumes, fine and
// coarse grids, with and without whitewater and the viewport's mesh.
const TableScene kTable[] = {
    // 80 x 40 x 50 cm in 1 cm cells, a sphere that keeps emitting sideways
    // for 40 frames against the far wall, every other setting at its default
    // (whitewater on).
    {"jet", R"({
  "scene": { "frameRate": 30, "units": { "type": "centimeters", "scale": 1.0 },
             "animationRange": [0, 39], "filePath": "jet.max" },
  "nodes": [
    { "name": "Tank", "class": "QK_LiquidSimulator",
      "params": { "size_x": 80.0, "size_y": 40.0, "size_z": 50.0, "cell_size": 1.0,
                  "start_frame": 0, "end_frame": 39, "substeps": 2, "use_cuda": false,
                  "sources": ["Jet"] } },
    { "name": "Jet", "class": "QK_LiquidSource",
      "transform": { "position": [-32, 0, 30], "rotation": [0, 90, 0] },
      "params": { "shape": 0, "size": 4.0, "vel_x": 150.0 } }
  ],
  "commands": [ { "command": "simulate", "node": "Tank" } ]
})"},
    // A jet falling 60 cm onto the floor of a 60 x 60 x 70 cm tank in 1 cm
    // cells for 40 frames, whitewater on.
    {"jet_fall", R"({
  "scene": { "frameRate": 30, "units": { "type": "centimeters", "scale": 1.0 },
             "animationRange": [0, 39], "filePath": "jet_fall.max" },
  "nodes": [
    { "name": "Tank", "class": "QK_LiquidSimulator",
      "params": { "size_x": 60.0, "size_y": 60.0, "size_z": 70.0, "cell_size": 1.0,
                  "start_frame": 0, "end_frame": 39, "use_cuda": false,
                  "sources": ["Jet"] } },
    { "name": "Jet", "class": "QK_LiquidSource",
      "transform": { "position": [0, 0, 60] },
      "params": { "shape": 0, "size": 3.0, "vel_z": -120.0 } }
  ],
  "commands": [ { "command": "simulate", "node": "Tank" } ]
})"},
    {"sphere_drop", hosttest::kSphereDropScene},
    // A pool filling the floor of a 200 x 200 x 100 cm tank in coarse 2.5 cm
    // cells, filled once and left still for 20 frames, whitewater off.
    {"still_pool", R"({
  "scene": { "frameRate": 30, "units": { "type": "centimeters", "scale": 1.0 },
             "animationRange": [0, 19], "filePath": "still_pool.max" },
  "nodes": [
    { "name": "Tank", "class": "QK_LiquidSimulator",
      "params": { "size_x": 200.0, "size_y": 200.0, "size_z": 100.0, "cell_size": 2.5,
                  "start_frame": 0, "end_frame": 19, "use_cuda": false, "whitewater": false,
                  "sources": ["Pool"] } },
    { "name": "Pool", "class": "QK_LiquidSource",
      "transform": { "position": [0, 0, 20] },
      "params": { "shape": 1, "size": 100.0,
                  "flow": { "keys": [ { "frame": 0, "value": 1.0 }, { "frame": 1, "value": 0.0 } ] } } }
  ],
  "commands": [ { "command": "simulate", "node": "Tank" } ]
})"},
    // A 16 cm block released in a 40 x 40 x 30 cm tank of fine 0.5 cm cells:
    // a small dam break, 10 frames.
    {"fine_block", R"({
  "scene": { "frameRate": 30, "units": { "type": "centimeters", "scale": 1.0 },
             "animationRange": [0, 9], "filePath": "fine_block.max" },
  "nodes": [
    { "name": "Tank", "class": "QK_LiquidSimulator",
      "params": { "size_x": 40.0, "size_y": 40.0, "size_z": 30.0, "cell_size": 0.5,
                  "start_frame": 0, "end_frame": 9, "use_cuda": false,
                  "sources": ["Block"] } },
    { "name": "Block", "class": "QK_LiquidSource",
      "transform": { "position": [-10, 0, 8] },
      "params": { "shape": 1, "size": 8.0,
                  "flow": { "keys": [ { "frame": 0, "value": 1.0 }, { "frame": 1, "value": 0.0 } ] } } }
  ],
  "commands": [ { "command": "simulate", "node": "Tank" } ]
})"},
    // 100000 x 1 x 1 cm at the smallest cell: a large grid that never holds
    // liquid, so nothing but its fixed arrays counts.
    {"long_domain", R"({
  "scene": { "frameRate": 30, "units": { "type": "centimeters", "scale": 1.0 },
             "animationRange": [0, 3], "filePath": "long_domain.max" },
  "nodes": [
    { "name": "Tank", "class": "QK_LiquidSimulator",
      "params": { "size_x": 100000.0, "size_y": 1.0, "size_z": 1.0, "cell_size": 0.25,
                  "start_frame": 0, "end_frame": 3 } }
  ],
  "commands": [ { "command": "simulate", "node": "Tank" } ]
})"},
};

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
    for (const TableScene& scene : kTable) {
        std::ofstream(folder / (std::string(scene.name) + ".json")) << scene.text;
        scenes.push_back(scene.name);
    }
    // The splash again with its mesh not shown in the viewport until the
    // run ends.
    std::string hidden;
    for (const TableScene& scene : kTable)
        if (std::string(scene.name) == "sphere_drop")
            hidden = scene.text;
    const std::string off = "\"use_cuda\": false,";
    hidden.replace(hidden.find(off), off.size(), off + " \"show_mesh\": false,");
    std::ofstream(folder / "sphere_drop_hidden.json") << hidden;
    scenes.push_back("sphere_drop_hidden");

    std::printf("%-20s %9s %9s %9s %9s %10s %10s %10s\n", "scene (MB)", "estimate", "peak",
                "baseline", "est/peak", "est/(run)", "particles", "estimated");
    for (const std::string& scene : scenes) {
        if (!Wanted(names, scene))
            continue;
        const ChildRun run = RunHost(host, folder, scene, true);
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
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
