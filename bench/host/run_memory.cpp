// The simulation's memory estimate against what the run really takes: each
// host sample that simulates, a jet that emits all along and a long empty
// domain, run by the headless host in a child process. The host logs the
// estimate as the run starts ("the simulation holds about ..."); the peak is
// the child's maximum resident set (wait4). The baseline is the same scene
// loaded without its commands, so that the run's own share can be told from
// the host's and the plug-in's.
//
// usage: run_memory [--host PATH] [--samples DIR] [NAME ...]
// NAMEs pick scenes: sample file names without ".json", "jet", "long_domain".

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

namespace {

namespace fs = std::filesystem;

// 80 x 40 x 50 cm in 1 cm cells, a sphere that keeps emitting sideways for
// 40 frames, every other setting at its default (whitewater on).
constexpr const char* kJet = R"({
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
})";

// 100000 x 1 x 1 cm at the smallest cell: a large grid that never holds
// liquid, so nothing but its fixed arrays counts.
constexpr const char* kLongDomain = R"({
  "scene": { "frameRate": 30, "units": { "type": "centimeters", "scale": 1.0 },
             "animationRange": [0, 3], "filePath": "long_domain.max" },
  "nodes": [
    { "name": "Tank", "class": "QK_LiquidSimulator",
      "params": { "size_x": 100000.0, "size_y": 1.0, "size_z": 1.0, "cell_size": 0.25,
                  "start_frame": 0, "end_frame": 3 } }
  ],
  "commands": [ { "command": "simulate", "node": "Tank" } ]
})";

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
    std::ofstream(folder / "jet.json") << kJet;
    std::ofstream(folder / "long_domain.json") << kLongDomain;
    scenes.push_back("jet");
    scenes.push_back("long_domain");

    std::printf("%-16s %10s %10s %10s %10s %12s\n", "scene (MB)", "estimate", "peak", "baseline",
                "est/peak", "est/(run)");
    for (const std::string& scene : scenes) {
        if (!Wanted(names, scene))
            continue;
        const ChildRun run = RunHost(host, folder, scene, true);
        const double estimate = LoggedEstimate(run.output);
        if (estimate == 0.0) {
            std::printf("%-16s %10s %10.1f  (exit %d, no simulation)\n", scene.c_str(), "-",
                        run.peakBytes / 1e6, run.status);
            continue;
        }
        const ChildRun base = RunHost(host, folder, scene, false);
        const double own = run.peakBytes - base.peakBytes;
        std::printf("%-16s %10.1f %10.1f %10.1f %10.2f %12.2f%s\n", scene.c_str(), estimate / 1e6,
                    run.peakBytes / 1e6, base.peakBytes / 1e6, estimate / run.peakBytes,
                    own > 0.0 ? estimate / own : 0.0, run.status == 0 ? "" : "  (the run failed)");
        std::fflush(stdout);
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
