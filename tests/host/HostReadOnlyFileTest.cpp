// A read-only file is never replaced or removed, as Windows replaces or
// removes none: a save, a picture, a preset and a cache frame aimed at one
// are refused with "it is read-only" and leave it as it was, and so does
// clearCache, which answers false. Nothing is left beside the file.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/host/HostProgram.h"
#include "tests/host/PrintedParts.h"
#include "tests/host/QuadFrame.h"

namespace {

namespace fs = std::filesystem;

constexpr int kTimeLimitSeconds = 60;

struct ReadOnlyCase {
    const char* name;
    const char* file;     // the read-only file, from the scene's folder
    const char* command;  // what is aimed at it
    int status;
    std::string printed;  // parts of the output, in any order, separated by '|'
};

void PrintTo(const ReadOnlyCase& c, std::ostream* out) {
    *out << c.name;
}

std::string Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class HostReadOnlyFileTest : public testing::TestWithParam<ReadOnlyCase> {};

TEST_P(HostReadOnlyFileTest, IsRefusedAndStaysAsItWas) {
    const ReadOnlyCase& c = GetParam();
    hosttest::HostScratch scratch(std::string("read_only_") + c.name);
    // A frame to render, and the file the user made read-only.
    ASSERT_TRUE(hosttest::WriteQuadFrame(scratch.Folder() / "cache" / "Tank_0003.qkc"));
    const fs::path file = scratch.Folder() / c.file;
    const std::string old = "the user's own copy";
    scratch.Write(c.file, old);
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string scene = scratch.Write("scene.json", std::string(R"({
  "scene": { "frameRate": 30, "units": { "type": "centimeters", "scale": 1.0 },
             "animationRange": [0, 3], "filePath": "scene.max" },
  "nodes": [
    { "name": "Tank", "class": "QK_LiquidSimulator",
      "params": { "size_x": 40.0, "size_y": 40.0, "size_z": 40.0, "cell_size": 4.0,
                  "end_frame": 3, "use_cuda": false, "sources": ["Dam"],
                  "cache_name": "Tank", "output": "cache" } },
    { "name": "Dam", "class": "QK_LiquidSource", "transform": { "position": [0, 0, 10] },
      "params": { "shape": 1, "size": 16.0 } }
  ],
  "commands": [ )") + c.command + R"( ]
})");

    const hosttest::HostRun run = scratch.Run(scene, "", kTimeLimitSeconds);

    EXPECT_EQ(run.status, c.status) << run.output;
    hosttest::ExpectPrintedParts(run, c.printed);
    EXPECT_EQ(Contents(file), old);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    for (const auto& entry : fs::recursive_directory_iterator(scratch.Folder()))
        EXPECT_EQ(entry.path().string().find(".~ondrix-"), std::string::npos) << entry.path();
}

const ReadOnlyCase kReadOnly[] = {
    {"SavedScene", "saved.json", R"({ "command": "save", "path": "saved.json" })", 1,
     "saved.json: it is read-only"},
    {"Picture", "preview.png",
     R"({ "command": "render", "frame": 3, "file": "preview.png", "width": 64, "height": 48 })", 1,
     "preview.png: it is read-only"},
    {"Preset", "tank.qkpreset",
     R"({ "command": "call", "interface": "ondrix", "function": "savePreset",
          "args": ["Tank", "tank.qkpreset"], "expect": false })",
     0, "tank.qkpreset\": it is read-only; a preset already there is unchanged"},
    {"CacheFrameARunWrites", "cache/Tank_0002.qkc", R"({ "command": "simulate", "node": "Tank" })",
     1,
     "frame 2 could not be written to the cache: it is read-only|frame 2 is from the earlier run"},
    {"CacheFrameClearCacheRemoves", "cache/Tank_0002.qkc",
     R"({ "command": "call", "interface": "ondrix", "function": "clearCache",
          "args": ["Tank"], "expect": false })",
     0, "clearCache -> false|frame 2 of the cache \"|\" stayed: it is read-only."},
};

INSTANTIATE_TEST_SUITE_P(Files, HostReadOnlyFileTest, testing::ValuesIn(kReadOnly),
                         [](const testing::TestParamInfo<ReadOnlyCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
