// A render's memory estimate against what the render really takes: the
// host renders an ocean from the top at growing picture sizes in a child
// process. The estimate is the figure the host refuses a render with when
// the machine has next to no memory available ("the render needs about
// ..."): what the render still has to allocate once its geometry is held,
// the box hierarchy and the picture. The peaks are the child's maximum
// resident set less that of the same scene loaded without a render (the
// render mesh, its copy for the renderer, the hierarchy and the picture),
// and less that of a render of one pixel (the picture alone, against the
// estimate's share for it).
//
// usage: render_memory [--host PATH]

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/host/HostChild.h"

namespace {

namespace fs = std::filesystem;

// The application's default ocean (its full render mesh of 3.6 million
// faces), and one of 16 segments and rings.
constexpr const char* kOceans[][2] = {
    {"default_ocean",
     R"({ "scene": { "frameRate": 30, "units": { "type": "centimeters", "scale": 1.0 } },
  "nodes": [ { "name": "Sea", "class": "QK_Ocean" } ] })"},
    {"small_ocean",
     R"({ "scene": { "frameRate": 30, "units": { "type": "centimeters", "scale": 1.0 } },
  "nodes": [ { "name": "Sea", "class": "QK_Ocean",
               "params": { "angular_segs": 16, "radial_rings": 16, "outer_radius": 6000.0,
                           "detail_radius": 2000.0 } } ] })"}};

std::string Render(int side) {
    return R"({"command": "render", "frame": 0, "view": "top", "file": "ocean.png", "width": )" +
           std::to_string(side) + R"(, "height": )" + std::to_string(side) + "}";
}

// The figure of "the render needs about 931 MB", in bytes; 0 without one.
double Estimate(const std::string& output) {
    const std::string marker = "the render needs about ";
    const size_t at = output.find(marker);
    if (at == std::string::npos)
        return 0.0;
    char* end = nullptr;
    const double value = std::strtod(output.c_str() + at + marker.size(), &end);
    const std::string unit(end + 1, end + 3);
    return value * (unit == "GB" ? 1e9 : unit == "MB" ? 1e6 : 1e3);
}

}  // namespace

int main(int argc, char** argv) {
    std::string host = ONDRIX_HOST_PROGRAM;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "--host") == 0)
            host = argv[i + 1];
    const fs::path folder =
        fs::temp_directory_path() / ("ondrix_render_memory_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::printf("%-14s %6s %14s %16s %18s %16s\n", "scene", "side", "estimate (MB)",
                "above scene (MB)", "picture est. (MB)", "above 1 px (MB)");
    for (const auto& ocean : kOceans) {
        const std::string scene = std::string(ocean[0]) + ".json";
        std::ofstream(folder / scene) << ocean[1];
        const benchhost::ChildRun base =
            benchhost::RunHostChild(host, folder, {scene}, folder / "base.txt");
        const benchhost::ChildRun pixel = benchhost::RunHostChild(
            host, folder, {scene, "--run", Render(1)}, folder / "pixel.txt");
        for (int side : {640, 2048, 4096, 8192}) {
            // The estimate as a refusal states it, then the render itself.
            setenv("ONDRIX_AVAILABLE_PHYSICAL_MEMORY", "1000", 1);
            const benchhost::ChildRun refused = benchhost::RunHostChild(
                host, folder, {scene, "--run", Render(side)}, folder / "refused.txt");
            unsetenv("ONDRIX_AVAILABLE_PHYSICAL_MEMORY");
            const benchhost::ChildRun run = benchhost::RunHostChild(
                host, folder, {scene, "--run", Render(side)}, folder / "run.txt");
            const double estimate = Estimate(refused.output);
            // 7 bytes a pixel: colours, the covered mask, the encoded file.
            const double picture = 7.0 * double(side) * double(side);
            std::printf("%-14s %6d %14.0f %16.0f %18.0f %16.0f%s\n", ocean[0], side, estimate / 1e6,
                        (run.peakBytes - base.peakBytes) / 1e6, picture / 1e6,
                        (run.peakBytes - pixel.peakBytes) / 1e6,
                        run.status == 0 ? "" : "  (render failed)");
        }
    }
    fs::remove_all(folder);
    return 0;
}
