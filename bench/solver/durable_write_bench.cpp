// What a durable write costs beyond its bytes: the name of its temporary
// file (which asks the folder how long a name it takes) for a frame's name
// and for one too long to carry, and a whole write of a small file (a
// preset), which the flush to the device dominates. A cache frame is written
// this way twice (staged, then moved over the old copy) every frame.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "solver/DurableFile.h"
#include "solver/NativeFilePath.h"

namespace {

namespace fs = std::filesystem;

class BenchFolder {
public:
    BenchFolder()
        : folder_(fs::temp_directory_path() /
                  ("ondrix_durable_write_bench_" + std::to_string(::getpid()))) {
        fs::create_directories(folder_);
    }
    ~BenchFolder() {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    df::FilePath File(const std::string& name) const {
        return df::NativeFilePath::Of(folder_ / name);
    }

private:
    fs::path folder_;
};

void BM_TemporaryName(benchmark::State& state) {
    const BenchFolder folder;
    const df::FilePath target = folder.File(std::string(size_t(state.range(0)), 'n') + ".qkc");
    for (auto _ : state)
        benchmark::DoNotOptimize(df::TemporaryPathBeside(target));
}
// A frame's name, and one that leaves no room for the long form.
BENCHMARK(BM_TemporaryName)->Arg(9)->Arg(240);

void BM_SmallDurableWrite(benchmark::State& state) {
    const BenchFolder folder;
    const df::FilePath target = folder.File("Water.qkpreset");
    const std::string bytes(2048, 'p');
    for (auto _ : state)
        benchmark::DoNotOptimize(df::WriteFileDurably(target, bytes));
}
BENCHMARK(BM_SmallDurableWrite)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
