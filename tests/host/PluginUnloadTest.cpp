// Unloading the plug-in while a simulation runs: the run ends with the
// module and no thread of the module outlives it (the worker, both cache
// writers and the solver's worker pool have all ended once the module is
// gone), whether the application resets the scene first or shuts the
// plug-in down with the run still going.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "host/PluginLoader.h"
#include "host/SceneJson.h"
#include "platform/win32/HostControl.h"

namespace {

namespace fs = std::filesystem;

size_t ThreadCount() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

struct UnloadCase {
    const char* name;
    bool shutDownFirst;  // LibShutdown while the run goes on, then the unload
};

void PrintTo(const UnloadCase& c, std::ostream* os) {
    *os << c.name;
}

class PluginUnloadTest : public ::testing::TestWithParam<UnloadCase> {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("ondrix_unload_" + std::to_string(::getpid()) + "_" + GetParam().name);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        win32host::SetQuietMode(true);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    fs::path folder_;
};

TEST_P(PluginUnloadTest, NoThreadOutlivesTheModule) {
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer keeps unloaded modules mapped and starts a thread
    // of its own, so neither the module's absence nor the thread count says
    // anything there; the other builds check both.
    GTEST_SKIP() << "not meaningful under the thread sanitizer";
#endif
    const size_t before = ThreadCount();
    auto* loader = new host::PluginLoader();
    ASSERT_TRUE(loader->Load(host::DefaultPluginPath())) << loader->error();
    const std::string output = folder_.string() + "/";
    const host::Json nodes = host::Json::parse(R"([
      { "name": "Tank", "class": "QK_LiquidSimulator",
        "params": { "size_x": 40.0, "size_y": 40.0, "size_z": 40.0, "cell_size": 4.0,
                    "end_frame": 500, "substeps": 2, "whitewater": false, "use_cuda": false,
                    "output": ")" + output + R"(", "sources": ["Dam"] } },
      { "name": "Dam", "class": "QK_LiquidSource", "transform": { "position": [0, 0, 14] },
        "params": { "shape": 1, "size": 6.0 } } ])");
    std::string error;
    ASSERT_TRUE(host::BuildNodes(nodes, false, error)) << error;
    auto simulate = reinterpret_cast<int (*)(const wchar_t*)>(loader->Export("OndrixHostSimulate"));
    auto progress =
        reinterpret_cast<int (*)(int*, int*, int*)>(loader->Export("OndrixHostRunProgress"));
    auto state = reinterpret_cast<int (*)()>(loader->Export("OndrixSimState"));
    auto shutdown = reinterpret_cast<int (*)()>(loader->Export("LibShutdown"));
    ASSERT_TRUE(simulate && progress && state && shutdown);
    ASSERT_EQ(simulate(L"Tank"), 1);
    // A few frames in, so the worker, the writers and the solver's pool run.
    int finished = -1;
    win32host::PumpUntil(
        [&] {
            progress(&finished, nullptr, nullptr);
            return finished >= 2;
        },
        120000);
    ASSERT_EQ(state(), 1);
    EXPECT_GT(ThreadCount(), before);

    if (GetParam().shutDownFirst) {
        shutdown();
        EXPECT_EQ(state(), 0);
    }
    const std::string path = host::DefaultPluginPath();
    delete loader;

    EXPECT_EQ(ThreadCount(), before);
    void* still = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(still, nullptr) << "the module stayed loaded";
    if (still != nullptr)
        dlclose(still);
    EXPECT_TRUE(fs::exists(folder_ / "Tank_0000.qkc"));
}

INSTANTIATE_TEST_SUITE_P(Cases, PluginUnloadTest,
                         ::testing::Values(UnloadCase{"SceneResetThenUnload", false},
                                           UnloadCase{"ShutDownWhileRunning", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
