// One rule for the paths of a scene file and its commands: "{temp}" is put
// in, and a relative path leads from the scene file's folder, wherever the
// host was started from. Each path-bearing key and command is run from
// another folder; what it writes or reads must be beside the scene file.
// The samples follow the rule: they write beside themselves and nothing into
// the temporary folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "host/Commands.h"
#include "tests/host/HostProgram.h"
#include "tests/host/LoadedPluginTest.h"
#include "tests/host/QuadFrame.h"

namespace {

namespace fs = std::filesystem;

// The scene file is "scenes/scene.json" in the scratch folder, the host runs
// in "elsewhere" with its temporary folder in "temporary".
struct PathCase {
    const char* name;
    std::string nodes;
    std::string commands;
    std::string arguments;     // more arguments before the scene file
    const char* written;       // what must exist afterwards, from the scratch folder
    const char* printed = "";  // a part of the output
    std::function<void(const fs::path& scenes)> prepare = nullptr;
};

void PrintTo(const PathCase& c, std::ostream* out) {
    *out << c.name;
}

// A small ocean with a boat, `more` parameters first.
std::string Ocean(const std::string& more = "") {
    return R"({ "name": "Sea", "class": "QK_Ocean", "params": { )" + more +
           R"("angular_segs": 16, "radial_rings": 16, "outer_radius": 500.0,
           "detail_radius": 400.0, "start_frame": 0, "end_frame": 0, "range_set": true,
           "boat_node": "Hull" } },
       { "name": "Hull", "class": "Box", "params": { "length": 100.0, "width": 30.0 } })";
}
const char* const kSimulator =
    R"({ "name": "Tank", "class": "QK_LiquidSimulator", "params": { "cache_name": "Tank" } })";
const char* const kWakeRun =
    R"({ "command": "call", "interface": "ondrix", "function": "simulateOceanWake",
         "args": ["Sea"] },
       { "command": "waitUntil", "call": { "interface": "ondrix",
         "function": "isOceanSimulating" }, "equals": false })";

// A cached frame of the simulator "Tank" in `folder`: one quad.
void WriteTankFrame(const fs::path& folder) {
    ASSERT_TRUE(hosttest::WriteQuadFrame(folder / "Tank_0000.qkc"));
}

const PathCase kPathCases[] = {
    {"save_path", kSimulator, R"({"command": "save", "path": "saved.json"})", "",
     "scenes/saved.json"},
    {"load_path", kSimulator,
     R"({"command": "load", "path": "other.json"},
        {"command": "expect", "node": "Loaded", "param": "length", "value": 7})",
     "", "scenes/other.json", "ok: Loaded.length = 7",
     [](const fs::path& scenes) {
         std::ofstream(scenes / "other.json")
             << R"({"nodes": [{"name": "Loaded", "class": "Box", "params": {"length": 7}}]})";
     }},
    {"render_file", Ocean(), R"({"command": "render", "frame": 0, "file": "preview.png"})", "",
     "scenes/preview.png"},
    {"render_file_with_backslashes", Ocean(),
     R"({"command": "render", "frame": 0, "file": "..\\above.png"})", "", "above.png"},
    {"preset_path_arguments", kSimulator,
     R"({"command": "call", "interface": "ondrix", "function": "savePreset",
         "args": ["Tank", "tank.qkpreset"], "expect": true},
        {"command": "call", "interface": "ondrix", "function": "loadPreset",
         "args": ["Tank", "tank.qkpreset"], "expect": true})",
     "", "scenes/tank.qkpreset"},
    {"scene_file_path", Ocean(), kWakeRun, "", "scenes/Ondrix_Cache/shot/Sea_wake_0000.qkwake"},
    {"ocean_cache_folder", Ocean(R"("cache_dir": "wake", )"), kWakeRun, "",
     "scenes/wake/Sea_wake_0000.qkwake"},
    {"simulator_cache_folder",
     R"({ "name": "Tank", "class": "QK_LiquidSimulator",
          "params": { "cache_name": "Tank", "output": "cache" } })",
     R"({"command": "render", "frame": 0, "file": "tank.png"})", "", "scenes/tank.png",
     "render: frame 0, 1 primitive(s)",
     [](const fs::path& scenes) { WriteTankFrame(scenes / "cache"); }},
    {"set_folder_parameter", kSimulator,
     R"({"command": "set", "node": "Tank", "param": "output", "value": "cache"},
        {"command": "render", "frame": 0, "file": "tank.png"})",
     "", "scenes/tank.png", "render: frame 0, 1 primitive(s)",
     [](const fs::path& scenes) { WriteTankFrame(scenes / "cache"); }},
    {"run_option_command", kSimulator, "",
     R"(--run '{"command": "save", "path": "from_run.json"}')", "scenes/from_run.json"},
    {"temporary_folder", kSimulator, R"({"command": "save", "path": "{temp}/in_temp.json"})", "",
     "temporary/in_temp.json"},
};

class PathRuleTest : public testing::TestWithParam<PathCase> {};

TEST_P(PathRuleTest, RelativePathsLeadFromTheSceneFile) {
    const PathCase& c = GetParam();
    hosttest::HostScratch scratch(std::string("paths_") + c.name);
    const fs::path scenes = scratch.Folder() / "scenes";
    const fs::path elsewhere = scratch.Folder() / "elsewhere";
    const fs::path temporary = scratch.Folder() / "temporary";
    for (const fs::path& folder : {scenes, elsewhere, temporary})
        fs::create_directories(folder);
    if (c.prepare)
        c.prepare(scenes);
    const std::string scene =
        scratch.Write("scenes/scene.json", R"({"scene": {"filePath": "shot.max"}, "nodes": [)" +
                                               c.nodes + R"(], "commands": [)" + c.commands + "]}");
    const hosttest::HostRun run =
        scratch.Run(c.arguments + " " + scene,
                    "cd '" + elsewhere.string() + "' && TMPDIR='" + temporary.string() + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(fs::exists(scratch.Folder() / c.written)) << c.written << "\n" << run.output;
    EXPECT_NE(run.output.find(c.printed), std::string::npos) << run.output;
    // Nothing lands where the host was started.
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

INSTANTIATE_TEST_SUITE_P(Keys, PathRuleTest, testing::ValuesIn(kPathCases),
                         [](const testing::TestParamInfo<PathCase>& info) {
                             return std::string(info.param.name);
                         });

// A file dialog's answer is a path of the scene too.
class FileDialogPathTest : public HostCommandTest {
protected:
    FileDialogPathTest() : HostCommandTest("ondrix_dialog_path_test") {}
};

TEST_F(FileDialogPathTest, ARelativeAnswerLeadsFromTheSceneFolder) {
    context_.sceneFolder = (folder_ / "scenes").string();
    ASSERT_TRUE(Run(R"({"command": "fileDialogAnswer", "path": "presets/water.qkpreset"})"))
        << error_;
    wchar_t buffer[260] = {};
    OPENFILENAMEW dialog;
    dialog.lpstrFile = buffer;
    dialog.nMaxFile = 260;
    ASSERT_TRUE(GetOpenFileNameW(&dialog));
    EXPECT_EQ(fs::path(buffer), folder_ / "scenes" / "presets" / "water.qkpreset");
}

// Each sample, run from another folder as a user runs their copy of it,
// writes what it writes beside itself and nothing into the temporary folder.
struct SampleCase {
    const char* sample;
    std::vector<const char*> written;
};

void PrintTo(const SampleCase& c, std::ostream* out) {
    *out << c.sample;
}

class SampleOutputTest : public testing::TestWithParam<SampleCase> {};

TEST_P(SampleOutputTest, WritesBesideItself) {
    const SampleCase& c = GetParam();
    hosttest::HostScratch scratch(std::string("sample_output_") + c.sample);
    const fs::path elsewhere = scratch.Folder() / "elsewhere";
    const fs::path temporary = scratch.Folder() / "temporary";
    fs::create_directories(elsewhere);
    fs::create_directories(temporary);
    const std::string copy = scratch.CopySample(std::string(c.sample) + ".json");
    const hosttest::HostRun run =
        scratch.Run(copy, "cd '" + elsewhere.string() + "' && TMPDIR='" + temporary.string() + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    for (const char* file : c.written)
        EXPECT_TRUE(fs::exists(scratch.Folder() / file)) << file << "\n" << run.output;
    EXPECT_TRUE(fs::is_empty(temporary));
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

INSTANTIATE_TEST_SUITE_P(
    Samples, SampleOutputTest,
    testing::Values(
        SampleCase{"two_sources", {"two_sources.saved.json"}},
        SampleCase{"simulator", {"simulator.saved.json"}},
        SampleCase{"linked_sources", {"linked_sources.saved.json"}},
        SampleCase{"ocean", {"ocean_top.png"}},
        SampleCase{"whitewater", {"whitewater_top.png", "Ondrix_Cache/whitewater/Tank_0008.qkc"}},
        SampleCase{"remesh", {"remesh.qkpreset"}},
        SampleCase{"ocean_boat",
                   {"ocean_boat_wake.png", "Ondrix_Cache/ocean_boat/Sea_wake_0012.qkwake"}}),
    [](const testing::TestParamInfo<SampleCase>& info) { return std::string(info.param.sample); });

}  // namespace
