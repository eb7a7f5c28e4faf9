// `simulate` tells the user where the cache went, at the default location:
// beside a scene that has a file, and in a folder of its own under the
// temporary folder for a scene without one; the frames are where it says.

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

}  // namespace
