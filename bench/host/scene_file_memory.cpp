// What a scene file's values cost the host as it reads them, by shape: a
// file of one shape of value repeated (empty objects, empty texts, empty
// lists, lists of one digit, knots of three numbers, numbers), run by the
// headless host in a child process, its peak resident memory against an
// empty scene's, in times the file's size, beside the budget the host keeps
// to (24 times the file and 16 MiB, at most 1 GiB).
//
// usage: scene_file_memory [--host PATH] [--mib N]   (N: the file's size, 64 by default)

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/host/HostChild.h"

namespace {

namespace fs = std::filesystem;

void WriteShape(const fs::path& file, const std::string& item, size_t bytes) {
    const std::string head = R"({"nodes": [], "values": [)";
    std::string text = head;
    text.reserve(bytes);
    for (size_t n = (bytes - head.size() - 2) / item.size(); n > 0; --n)
        text += item;
    text.back() = ']';
    text += '}';
    std::ofstream(file, std::ios::binary) << text;
}

}  // namespace

int main(int argc, char** argv) {
    std::string host = ONDRIX_HOST_PROGRAM;
    size_t mib = 64;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--host") == 0)
            host = argv[i + 1];
        else if (std::strcmp(argv[i], "--mib") == 0)
            mib = std::strtoul(argv[i + 1], nullptr, 10);
    }
    const fs::path folder =
        fs::temp_directory_path() / ("ondrix_scene_memory_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::ofstream(folder / "empty.json") << R"({"nodes": []})";
    const benchhost::ChildRun base =
        benchhost::RunHostChild(host, folder, {"empty.json"}, folder / "empty.txt");
    const double bytes = double(mib) * 1048576.0;
    const double budget = std::min(24.0 * bytes + 16.0 * 1048576.0, 1073741824.0);
    std::printf("%s, files of %zu MiB: values may take %.0f MB (%.1f times the file)\n",
                host.c_str(), mib, budget / 1e6, budget / bytes);
    std::printf("%-14s %12s %10s  %s\n", "shape", "peak (MB)", "x file", "outcome");
    const struct {
        const char* name;
        const char* item;
    } shapes[] = {{"empty objects", "{},"},    {"empty texts", "\"\","}, {"empty lists", "[],"},
                  {"one-digit lists", "[0],"}, {"knots", "[0,0,0],"},    {"numbers", "0,"}};
    for (const auto& shape : shapes) {
        WriteShape(folder / "shape.json", shape.item, size_t(bytes));
        const benchhost::ChildRun run =
            benchhost::RunHostChild(host, folder, {"shape.json"}, folder / "shape.txt");
        const double peak = run.peakBytes - base.peakBytes;
        const bool refused = run.output.find("holds values that would take") != std::string::npos;
        std::printf("%-14s %12.0f %10.1f  %s\n", shape.name, peak / 1e6, peak / bytes,
                    refused ? "refused while read" : "read whole");
    }
    fs::remove_all(folder);
    return 0;
}
