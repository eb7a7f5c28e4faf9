// The one conversion of the plug-in's Windows path texts into file-system
// paths, which every open, listing and test of a file goes through: a file
// that exists as written, one that exists in another case, and one that does
// not exist, in a cache folder of Arg(0) frame files.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/win32/FilePath.h"
#include "platform/win32/Text.h"

namespace {

namespace fs = std::filesystem;

// A cache folder "Ondrix_Cache/Shot" of `frames` frame files, made once per size.
class CacheFolder {
public:
    explicit CacheFolder(int frames)
        : root_(fs::temp_directory_path() /
                ("ondrix_file_path_bench_" + std::to_string(::getpid()) + "_" +
                 std::to_string(frames))) {
        fs::create_directories(root_ / "Ondrix_Cache" / "Shot");
        for (int f = 0; f < frames; ++f)
            std::ofstream(root_ / "Ondrix_Cache" / "Shot" / Name(f)) << "frame";
    }
    ~CacheFolder() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    static std::string Name(int frame) {
        char name[32];
        std::snprintf(name, sizeof name, "Tank_%04d.qkc", frame);
        return name;
    }
    // The Windows text of a frame file, with backslashes after the root;
    // `otherCase` spells the cache folders in capitals.
    std::wstring Text(int frame, bool otherCase) const {
        std::string text = root_.string() +
                           (otherCase ? "\\ONDRIX_CACHE\\SHOT\\" : "\\Ondrix_Cache\\Shot\\") +
                           Name(frame);
        return win32host::Utf8ToWide(text);
    }

private:
    fs::path root_;
};

void BM_ExistingFile(benchmark::State& state) {
    const CacheFolder folder(int(state.range(0)));
    const std::wstring text = folder.Text(0, false);
    for (auto _ : state)
        benchmark::DoNotOptimize(NativePathOfWindowsText(text));
}
BENCHMARK(BM_ExistingFile)->Arg(10)->Arg(1000);

void BM_ExistingFileInAnotherCase(benchmark::State& state) {
    const CacheFolder folder(int(state.range(0)));
    const std::wstring text = folder.Text(0, true);
    for (auto _ : state)
        benchmark::DoNotOptimize(NativePathOfWindowsText(text));
}
BENCHMARK(BM_ExistingFileInAnotherCase)->Arg(10)->Arg(1000);

void BM_MissingFile(benchmark::State& state) {
    const CacheFolder folder(int(state.range(0)));
    const std::wstring text = folder.Text(int(state.range(0)) + 1, false);
    for (auto _ : state)
        benchmark::DoNotOptimize(NativePathOfWindowsText(text));
}
BENCHMARK(BM_MissingFile)->Arg(10)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
