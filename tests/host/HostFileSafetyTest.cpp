// What a user's files meet through the host program: a cache that cannot
// move into a saved scene's folder stays where the simulator finds it; a
// save, a picture or a preset aimed at a named pipe, a device or a folder is
// refused by name and creates nothing; and a named pipe or a folder where a
// file is read is refused at once, never waited on. Every run has a time
// limit, so a reader that waits fails the test instead of hanging it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/host/HostProgram.h"
#include "tests/host/PrintedParts.h"
#include "tests/host/QuadFrame.h"
#include "tests/host/SpecialEntry.h"

namespace {

namespace fs = std::filesystem;

// Far more than any of these runs takes; a reader that waits on a pipe
// waits until it is stopped.
constexpr int kTimeLimitSeconds = 60;

std::set<std::string> Entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.insert(fs::relative(entry.path(), folder).string());
    names.erase("host_output.txt");
    return names;
}

TEST(HostFileSafetyTest, ACacheThatCannotMoveOnSaveStaysFound) {
    hosttest::HostScratch scratch("cache_stays");
    const fs::path temporary = scratch.Folder() / "temporary";
    fs::create_directories(temporary);
    // The saved scene's cache folder would be Ondrix_Cache/saved: a file holds the name.
    scratch.Write("Ondrix_Cache", "not a folder");
    const std::string scene = scratch.Write("unsaved.json", R"({
  "scene": { "frameRate": 30, "units": { "type": "centimeters", "scale": 1.0 },
             "animationRange": [0, 2] },
  "nodes": [
    { "name": "Tank", "class": "QK_LiquidSimulator",
      "params": { "size_x": 40.0, "size_y": 40.0, "size_z": 40.0, "cell_size": 4.0,
                  "end_frame": 2, "substeps": 2, "whitewater": false, "use_cuda": false,
                  "sources": ["Dam"] } },
    { "name": "Dam", "class": "QK_LiquidSource", "transform": { "position": [0, 0, 10] },
      "params": { "shape": 1, "size": 10.0 } }
  ],
  "commands": [
    { "command": "simulate", "node": "Tank" },
    { "command": "save", "path": "saved.json" },
    { "command": "render", "frame": 2, "file": "tank.png", "width": 64, "height": 48 }
  ]
})");
    const hosttest::HostRun run =
        scratch.Run("--verbose " + scene, "TMPDIR='" + temporary.string() + "'", kTimeLimitSeconds);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("was not moved into the scene's cache folder"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("Ondrix_Cache\" is a file, not a folder"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("render: frame 2, 1 primitive(s)"), std::string::npos) << run.output;
    EXPECT_TRUE(fs::is_regular_file(scratch.Folder() / "Ondrix_Cache"));
    EXPECT_TRUE(fs::exists(scratch.Folder() / "saved.json"));
}

// What stands at a path where a file is written or read.
using Special = hosttest::SpecialEntry;

struct SpecialCase {
    const char* name;
    Special special;
    const char* at;  // from the scene's folder
    std::string nodes;
    std::string commands;
    int status;
    std::string printed;  // parts of the output, in any order, separated by '|'
};

void PrintTo(const SpecialCase& c, std::ostream* out) {
    *out << c.name;
}

const char* const kTank = R"({ "name": "Tank", "class": "QK_LiquidSimulator",
    "params": { "size_x": 60.0, "size_y": 40.0, "size_z": 40.0, "cache_name": "Tank",
                "output": "cache" } })";
const char* const kRenderTank =
    R"({ "command": "render", "frame": 3, "file": "preview.png", "width": 64, "height": 48 })";
const char* const kSea = R"({ "name": "Sea", "class": "QK_Ocean",
    "params": { "cache_dir": "wake", "cache_name": "Sea_wake", "angular_segs": 16,
                "radial_rings": 16, "outer_radius": 500.0, "detail_radius": 400.0,
                "boat_node": "Hull" } },
  { "name": "Hull", "class": "Box", "params": { "length": 100.0, "width": 30.0 } })";

std::string PresetCall(const char* function) {
    return std::string(R"({ "command": "call", "interface": "ondrix", "function": ")") + function +
           R"(", "args": ["Tank", "tank.qkpreset"], "expect": false })";
}

class HostSpecialFileTest : public testing::TestWithParam<SpecialCase> {};

TEST_P(HostSpecialFileTest, IsRefusedAtOnceAndKeptAsItWas) {
    const SpecialCase& c = GetParam();
    hosttest::HostScratch scratch(std::string("special_") + c.name);
    ASSERT_TRUE(hosttest::WriteQuadFrame(scratch.Folder() / "cache" / "Tank_0003.qkc"));
    hosttest::MakeSpecialEntry(c.special, scratch.Folder() / c.at);
    const std::string scene =
        scratch.Write("scene.json", R"({ "scene": { "frameRate": 30 }, "nodes": [ )" + c.nodes +
                                        R"( ], "commands": [ )" + c.commands + " ] }");
    const std::set<std::string> before = Entries(scratch.Folder());

    // The tuning file is looked for below APPDATA, here the scratch folder.
    const hosttest::HostRun run = scratch.Run(
        "--verbose " + scene, "APPDATA='" + scratch.Folder().string() + "'", kTimeLimitSeconds);

    ASSERT_NE(run.status, 124) << "the host waited on " << c.at;
    EXPECT_EQ(run.status, c.status) << run.output;
    hosttest::ExpectPrintedParts(run, c.printed);
    EXPECT_EQ(fs::symlink_status(scratch.Folder() / c.at).type(), hosttest::EntryTypeOf(c.special));
    std::set<std::string> after = Entries(scratch.Folder());
    after.erase("preview.png");  // the readers' renders write their picture
    std::set<std::string> expected = before;
    expected.erase("preview.png");
    EXPECT_EQ(after, expected) << "nothing is created, nothing removed";
}

const SpecialCase kWrittenOver[] = {
    {"save_over_a_pipe", Special::kPipe, "saved.json", kTank,
     R"({ "command": "save", "path": "saved.json" })", 1,
     "saved.json: it is a named pipe, not a file"},
    {"save_over_a_folder", Special::kFolder, "saved.json", kTank,
     R"({ "command": "save", "path": "saved.json" })", 1, "saved.json: it is a folder, not a file"},
    {"picture_over_a_pipe", Special::kPipe, "preview.png", kTank, kRenderTank, 1,
     "preview.png: it is a named pipe, not a file"},
    {"picture_over_a_device", Special::kDeviceLink, "preview.png", kTank, kRenderTank, 1,
     "preview.png: it is a device, not a file"},
    {"preset_over_a_pipe", Special::kPipe, "tank.qkpreset", kTank, PresetCall("savePreset"), 0,
     "tank.qkpreset\" is a named pipe, not a file"},
    {"preset_over_a_folder", Special::kFolder, "tank.qkpreset", kTank, PresetCall("savePreset"), 0,
     "tank.qkpreset\" is a folder, not a file"},
};

INSTANTIATE_TEST_SUITE_P(Writers, HostSpecialFileTest, testing::ValuesIn(kWrittenOver),
                         [](const testing::TestParamInfo<SpecialCase>& info) {
                             return std::string(info.param.name);
                         });

const SpecialCase kReadFrom[] = {
    {"cache_frame_pipe", Special::kPipe, "cache/Tank_0004.qkc", kTank,
     R"({ "command": "render", "frame": 4, "file": "preview.png" })", 1,
     "no cached frame of 'Tank'|Tank_0004.qkc\" is a named pipe, not a file"},
    {"cache_frame_folder", Special::kFolder, "cache/Tank_0004.qkc", kTank,
     R"({ "command": "render", "frame": 4, "file": "preview.png" })", 1,
     "no cached frame of 'Tank'|Tank_0004.qkc\" is a folder, not a file"},
    {"preset_pipe", Special::kPipe, "tank.qkpreset", kTank, PresetCall("loadPreset"), 0,
     "tank.qkpreset\" is a named pipe, not a file"},
    {"tuning_file_pipe", Special::kPipe, "Autodesk/ApplicationPlugins/Ondrix/dev_tuning.ini", kTank,
     kRenderTank, 0, "render: frame 3, 1 primitive(s)"},
    {"wake_frame_pipe", Special::kPipe, "wake/Sea_wake_0000.qkwake", kSea,
     R"({ "command": "render", "frame": 0, "file": "preview.png", "width": 64, "height": 48 })", 0,
     "render: frame 0|Sea_wake_0000.qkwake: not read: it is a named pipe, not a file"},
};

INSTANTIATE_TEST_SUITE_P(Readers, HostSpecialFileTest, testing::ValuesIn(kReadFrom),
                         [](const testing::TestParamInfo<SpecialCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
