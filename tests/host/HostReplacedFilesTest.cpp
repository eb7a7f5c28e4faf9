// The host's own writers (a saved scene, a rendered preview) replace a file
// the user already has only once the new one is whole on disk: when the
// write fails part way (here a limit on the size of the files the host may
// write, which fails a write as a full disk does) the old file stays as it
// was, nothing is left beside it, and the command fails with the reason.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/host/HostProgram.h"
#include "tests/host/QuadFrame.h"

namespace {

namespace fs = std::filesystem;

struct ReplacedFile {
    const char* name;
    const char* file;     // the file the user already has, beside the scene
    const char* command;  // the command that replaces it
    const char* refusal;  // what the host prints when it cannot
};

std::string Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class HostReplacedFileTest : public testing::TestWithParam<ReplacedFile> {};

TEST_P(HostReplacedFileTest, AFailedWriteLeavesTheOldFileWhole) {
    const ReplacedFile& item = GetParam();
    hosttest::HostScratch scratch(std::string("replaced_") + item.name);
    // A cached frame big enough that its preview is larger than the limit.
    ASSERT_TRUE(hosttest::WriteQuadFrame(scratch.Folder() / "cache" / "Tank_0003.qkc"));
    const std::string old(300, 'o');
    scratch.Write(item.file, old);
    const std::string scene = scratch.Write("scene.json", std::string(R"({
  "scene": { "frameRate": 30, "units": { "type": "centimeters", "scale": 1.0 },
             "filePath": "scene.max" },
  "nodes": [ { "name": "Tank", "class": "QK_LiquidSimulator",
               "params": { "size_x": 60.0, "size_y": 40.0, "size_z": 40.0, "cache_name": "Tank",
                           "output": "cache" } } ],
  "commands": [ )") + item.command + R"( ]
})");

    // ulimit -f counts blocks of 512 bytes: the old file fits, the new does not.
    const hosttest::HostRun run = scratch.Run(scene, "trap '' XFSZ; ulimit -f 1;");

    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(item.refusal), std::string::npos) << run.output;
    EXPECT_EQ(Contents(scratch.Folder() / item.file), old);
    for (const auto& entry : fs::directory_iterator(scratch.Folder()))
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
}

const ReplacedFile kReplacedFiles[] = {
    {"SavedScene", "saved.json", R"({ "command": "save", "path": "saved.json" })", "cannot write"},
    {"Preview", "preview.png",
     R"({ "command": "render", "frame": 3, "file": "preview.png", "width": 320, "height": 240 })",
     "cannot write"},
};

INSTANTIATE_TEST_SUITE_P(Writers, HostReplacedFileTest, testing::ValuesIn(kReplacedFiles),
                         [](const testing::TestParamInfo<ReplacedFile>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
