// A cache folder the system will not let the user write: on a read-only
// file system, or another user's folder. A run is refused before its first
// frame with the system's reason and the folder, says nowhere that frames
// are in the cache, and leaves the earlier run's frames as they were; a
// clearCache that cannot delete them answers false and says which frames
// stayed and why. The scene is named in Windows' form, and its cache goes
// to its default place beside it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "tests/host/HostProgram.h"
#include "tests/host/RestrictedRun.h"

namespace {

namespace fs = std::filesystem;

constexpr int kTimeLimitSeconds = 60;

std::map<std::string, std::string> FilesIn(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().filename().string()].assign(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

// "\tmp\...\scene.max" for the folder "/tmp/...", as a JSON text.
std::string WindowsFormJson(const fs::path& file) {
    std::string text;
    for (char c : file.string())
        text += c == '/' ? std::string("\\\\") : std::string(1, c);
    return text;
}

// A tank of four frames beside "scene.max" in `folder`.
std::string TankScene(const fs::path& folder) {
    return R"({
  "scene": { "frameRate": 30, "units": { "type": "centimeters", "scale": 1.0 },
             "animationRange": [0, 3], "filePath": ")" +
           WindowsFormJson(folder / "scene.max") + R"(" },
  "nodes": [
    { "name": "Tank", "class": "QK_LiquidSimulator",
      "params": { "size_x": 40.0, "size_y": 40.0, "size_z": 40.0, "cell_size": 4.0,
                  "end_frame": 3, "use_cuda": false, "sources": ["Dam"] } },
    { "name": "Dam", "class": "QK_LiquidSource", "transform": { "position": [0, 0, 10] },
      "params": { "shape": 1, "size": 16.0 } }
  ],
  "commands": [ { "command": "simulate", "node": "Tank" } ]
})";
}

struct UnwritableCase {
    const char* name;
    hosttest::Refusal refusal;
    const char* reason;  // the system's words
    bool clearing;       // clearCache, else a run
};

void PrintTo(const UnwritableCase& c, std::ostream* out) {
    *out << c.name;
}

class UnwritableCacheTest : public testing::TestWithParam<UnwritableCase> {};

TEST_P(UnwritableCacheTest, IsRefusedWithTheSystemsReasonAndKeepsEveryFrame) {
    const UnwritableCase& c = GetParam();
    hosttest::HostScratch scratch(std::string("unwritable_") + c.name);
    const std::string scene = scratch.Write("scene.json", TankScene(scratch.Folder()));
    const fs::path cache = scratch.Folder() / "Ondrix_Cache" / "scene";
    ASSERT_EQ(scratch.Run(scene, "", kTimeLimitSeconds).status, 0);
    const std::map<std::string, std::string> earlier = FilesIn(cache);
    ASSERT_EQ(earlier.size(), 4u);

    const std::string commands =
        c.clearing ? R"(--no-commands --run '{"command": "call", "interface": "ondrix",)"
                     R"( "function": "clearCache", "args": ["Tank"]}' )"
                   : "";
    const hosttest::RestrictedRun refused =
        hosttest::RunRefused(scratch, c.refusal, cache, commands + scene, kTimeLimitSeconds);
    if (!refused.unavailable.empty())
        GTEST_SKIP() << "the folder cannot be refused here: " << refused.unavailable;
    const hosttest::HostRun& run = refused.run;

    // The folder as the plug-in names it: the scene's, in Windows' form.
    const std::string folder = "\\Ondrix_Cache\\scene\\\"";
    if (c.clearing) {
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("clearCache -> false"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("frames 0-3 of the cache \""), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(folder + " stayed: " + c.reason + "."), std::string::npos)
            << run.output;
    } else {
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find("simulate Tank refused: the cache folder \""), std::string::npos)
            << run.output;
        EXPECT_NE(run.output.find(folder + " cannot be written: " + c.reason), std::string::npos)
            << run.output;
        EXPECT_EQ(run.output.find("simulate Tank: cache"), std::string::npos)
            << "no frame of this run is in the cache\n"
            << run.output;
        EXPECT_EQ(run.output.find("not written"), std::string::npos) << run.output;
    }
    EXPECT_EQ(FilesIn(cache), earlier) << "every frame of the earlier run is there as it was";
}

const UnwritableCase kUnwritable[] = {
    {"RunOnAReadOnlyFileSystem", hosttest::Refusal::kReadOnlyMount, "read-only file system", false},
    {"RunInAnotherUsersFolder", hosttest::Refusal::kNotTheUsersFolder, "permission denied", false},
    {"ClearCacheOnAReadOnlyFileSystem", hosttest::Refusal::kReadOnlyMount, "read-only file system",
     true},
    {"ClearCacheInAnotherUsersFolder", hosttest::Refusal::kNotTheUsersFolder, "permission denied",
     true},
};

INSTANTIATE_TEST_SUITE_P(Folders, UnwritableCacheTest, testing::ValuesIn(kUnwritable),
                         [](const testing::TestParamInfo<UnwritableCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
