// What every tuning getter costs: it asks for the tuning file's stamp before
// it answers (the file is read again only when the stamp changed), and the
// emission asks several times per substep. With and without a file there.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "solver/FileOperations.h"
#include "solver/TuningTable.h"

namespace {

namespace fs = std::filesystem;

// APPDATA pointed at a folder of its own, with or without a tuning file.
class SettingsFolder {
public:
    explicit SettingsFolder(bool withFile)
        : root_(fs::temp_directory_path() /
                ("ondrix_tuning_reload_bench_" + std::to_string(::getpid()))) {
        const fs::path folder = root_ / "Autodesk" / "ApplicationPlugins" / "Ondrix";
        fs::create_directories(folder);
        if (withFile)
            std::ofstream(folder / "dev_tuning.ini") << "turb_gain=2\nvisc_rate_emit=1\n";
        setenv("APPDATA", root_.c_str(), 1);
    }
    ~SettingsFolder() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
        unsetenv("APPDATA");
    }

private:
    fs::path root_;
};

void BM_TuningGetter(benchmark::State& state) {
    SettingsFolder folder(state.range(0) != 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(df::TuningTable::GetViscRateEmit());
}
BENCHMARK(BM_TuningGetter)->Arg(0)->Arg(1)->ArgName("file");

void BM_FileStampOf(benchmark::State& state) {
    SettingsFolder folder(true);
    const df::FilePath file = df::TuningTable::SettingsFile();
    for (auto _ : state)
        benchmark::DoNotOptimize(df::FileStampOf(file));
}
BENCHMARK(BM_FileStampOf);

}  // namespace

BENCHMARK_MAIN();
