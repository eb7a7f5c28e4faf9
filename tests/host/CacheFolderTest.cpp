// `simulate` tells the user where the cache went, at the default location:
// beside a scene that has a file, and in a folder of its own under the
// temporary folder for a scene without one; the frames are where it says. A
// cache whose frames cannot be named there is refused before the run.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/host/HostProgram.h"

namespace {

namespace fs = std::filesystem;

struct CacheCase {
    const char* name;
    const char* filePath;  // the scene's "filePath" ("" for none)
    const char* folder;    // where the cache goes, below the scratch folder
};

void PrintTo(const CacheCase& c, std::ostream* out) {
    *out << c.name;
}

const CacheCase kCases[] = {
    {"beside_the_scene_file", R"("filePath": "tiny.max")", "Ondrix_Cache/tiny/Tank_####.qkc"},
    {"unsaved_scene", "", "temp/Ondrix_Cache/Unsaved_"},
};

class CacheFolderTest : public testing::TestWithParam<CacheCase> {};

TEST_P(CacheFolderTest, SimulatePrintsWhereTheFramesAre) {
    const CacheCase& c = GetParam();
    hosttest::HostScratch scratch(std::string("cache_folder_") + c.name);
    fs::create_directories(scratch.Folder() / "temp");
    const std::string scene = scratch.Write("tiny.json", std::string(R"({
  "scene": { "frameRate": 30, "units": { "type": "centimeters", "scale": 1.0 },
             "animationRange": [0, 1])") + (*c.filePath ? ", " : "") +
                                                             c.filePath + R"( },
  "nodes": [
    { "name": "Tank", "class": "QK_LiquidSimulator",
      "params": { "size_x": 20.0, "size_y": 20.0, "size_z": 20.0, "cell_size": 4.0,
                  "end_frame": 1, "use_cuda": false, "sources": ["Dam"] } },
    { "name": "Dam", "class": "QK_LiquidSource", "params": { "shape": 1, "size": 4.0 } }
  ],
  "commands": [ { "command": "simulate", "node": "Tank" } ]
})");
    const hosttest::HostRun run =
        scratch.Run(scene, "TMPDIR='" + (scratch.Folder() / "temp").string() + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string said = "simulate Tank: cache ";
    const std::size_t at = run.output.find(said);
    ASSERT_NE(at, std::string::npos) << run.output;
    const std::string files =
        run.output.substr(at + said.size(), run.output.find('\n', at) - at - said.size());
    EXPECT_EQ(files.rfind((scratch.Folder() / c.folder).string(), 0), 0u) << files;
    const std::size_t frame = files.find("####");
    ASSERT_NE(frame, std::string::npos) << files;
    for (const char* number : {"0000", "0001"})
        EXPECT_TRUE(fs::exists(std::string(files).replace(frame, 4, number))) << files;
}

INSTANTIATE_TEST_SUITE_P(Scenes, CacheFolderTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<CacheCase>& info) {
                             return std::string(info.param.name);
                         });

// A 20 cm tank of 4 cm cells beside "tiny.max", frames 0 and 1; with the
// source, a block of liquid.
std::string TinyTank(const std::string& name, const std::string& cacheName, bool withSource) {
    return R"(
    { "name": ")" +
           name + R"(", "class": "QK_LiquidSimulator",
      "params": { "size_x": 20.0, "size_y": 20.0, "size_z": 20.0, "cell_size": 4.0,
                  "end_frame": 1, "use_cuda": false, )" +
           (withSource ? R"("sources": ["Dam"], )" : "") + R"("cache_name": ")" + cacheName +
           R"(" } },)";
}

// The scene file of `tanks` and the source they may name, simulating one.
std::string TinyScene(const std::string& tanks, const std::string& simulated) {
    return R"({
  "scene": { "frameRate": 30, "units": { "type": "centimeters", "scale": 1.0 },
             "animationRange": [0, 1], "filePath": "tiny.max" },
  "nodes": [)" +
           tanks + R"(
    { "name": "Dam", "class": "QK_LiquidSource", "params": { "shape": 1, "size": 4.0 } }
  ],
  "commands": [ { "command": "simulate", "node": ")" +
           simulated + R"(" } ]
})";
}

// A cache name whose frame files cannot be named (a file name holds 255
// characters) is refused when the run starts, with the limit; the longest
// name that fits simulates, its frames written under temporary names that
// fit too. Before, the run started and every write failed.
TEST(CacheNameTest, ANameWhoseFramesCannotBeNamedIsRefusedWithTheLimit) {
    for (const size_t length : {size_t(246), size_t(247), size_t(255)}) {
        SCOPED_TRACE(length);
        hosttest::HostScratch scratch("cache_name_" + std::to_string(length));
        const std::string scene = scratch.Write(
            "tiny.json", TinyScene(TinyTank("Tank", std::string(length, 'c'), true), "Tank"));
        const hosttest::HostRun run = scratch.Run(scene);
        const fs::path cache = scratch.Folder() / "Ondrix_Cache" / "tiny";
        if (length <= 246) {
            EXPECT_EQ(run.status, 0) << run.output;
            EXPECT_TRUE(fs::exists(cache / (std::string(length, 'c') + "_0001.qkc")));
            continue;
        }
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find("a file name holds at most 255: shorten cache_name (or the "
                                  "node's name) to at most 246 characters"),
                  std::string::npos)
            << run.output;
        EXPECT_EQ(run.output.find("not written"), std::string::npos) << run.output;
        EXPECT_FALSE(fs::exists(cache));
    }
}

// A simulator that shares its cache files with another takes a name of its
// own before it runs (quiet mode answers yes), made from its node's name: the
// name it then writes under is the one checked, so a long node name is
// refused with the limit rather than failing every write.
TEST(CacheNameTest, TheNameTakenToLeaveASharedCacheIsCheckedToo) {
    hosttest::HostScratch scratch("cache_name_shared");
    const std::string longName(250, 'n');
    const std::string scene = scratch.Write(
        "tiny.json",
        TinyScene(TinyTank("Tank", "Shared", false) + TinyTank(longName, "Shared", true),
                  longName));
    const hosttest::HostRun run = scratch.Run(scene);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("a file name holds at most 255: shorten cache_name (or the "
                              "node's name) to at most 246 characters"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("not written"), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(scratch.Folder() / "Ondrix_Cache" / "tiny" / (longName + "_0000.qkc")));
}

}  // namespace
