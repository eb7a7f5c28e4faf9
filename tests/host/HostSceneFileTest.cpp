// A saved scene is its file: after `save` the scene's file is the file it
// was saved to, and the saved file reopens with it, wherever it moves with
// its cache folder, so a cache that follows the scene (an empty `output`)
// is simulated into and rendered from the folder beside it, never the
// temporary folder. A loaded scene file that names its own file has that
// file, as on the command line; and a render that finds no frame names the
// folder it looked in.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/host/FourFrameTank.h"
#include "tests/host/HostProgram.h"
#include "tests/host/QuadFrame.h"

namespace {

namespace fs = std::filesystem;

constexpr int kTimeLimitSeconds = 60;

// A scene that has no file yet, with a tank of four frames that follows it
// (nothing simulated, so its `output` is empty), saved in a folder below.
const std::string kUnsavedScene =
    hosttest::FourFrameTankScene("", "", R"({ "command": "save", "path": "kept\\saved.json" })");

void ExpectPrinted(const hosttest::HostRun& run, const std::string& text) {
    EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
}

// A scratch folder whose temporary folder is its own, and whose scene
// "kept/saved.json" was saved by a scene that had no file.
class SavedScene {
public:
    explicit SavedScene(const std::string& name) : scratch_(name) {
        fs::create_directories(Temporary());
        fs::create_directories(scratch_.Folder() / "kept");
        const std::string unsaved = scratch_.Write("unsaved.json", kUnsavedScene);
        saved_ = Run(unsaved);
    }
    const hosttest::HostScratch& Scratch() const { return scratch_; }
    const fs::path& Folder() const { return scratch_.Folder(); }
    fs::path Temporary() const { return scratch_.Folder() / "temporary"; }
    const hosttest::HostRun& Saved() const { return saved_; }
    hosttest::HostRun Run(const std::string& arguments) const {
        return scratch_.Run(arguments, "TMPDIR='" + Temporary().string() + "'", kTimeLimitSeconds);
    }

private:
    hosttest::HostScratch scratch_;
    hosttest::HostRun saved_;
};

struct SaveCase {
    const char* name;
    const char* thenSavedWith;  // the saved scene saved again with these options, or ""
};

void PrintTo(const SaveCase& c, std::ostream* out) {
    *out << c.name;
}

class HostSavedSceneTest : public testing::TestWithParam<SaveCase> {};

TEST_P(HostSavedSceneTest, ReopensAsItsFileWhereverItMovesWithItsCache) {
    const SaveCase& c = GetParam();
    SavedScene scene(std::string("saved_scene_") + c.name);
    ASSERT_EQ(scene.Saved().status, 0) << scene.Saved().output;
    const fs::path kept = scene.Folder() / "kept";
    if (*c.thenSavedWith != '\0') {
        const hosttest::HostRun again =
            scene.Run(std::string(c.thenSavedWith) + " " + (kept / "saved.json").string());
        ASSERT_EQ(again.status, 0) << again.output;
    }

    const hosttest::HostRun simulated =
        scene.Run("--run '{\"command\": \"simulate\", \"node\": \"Tank\"}' " +
                  (kept / "saved.json").string());

    EXPECT_EQ(simulated.status, 0) << simulated.output;
    ExpectPrinted(simulated, "simulate Tank: cache " +
                                 (kept / "Ondrix_Cache" / "saved" / "Tank_####.qkc").string());
    EXPECT_TRUE(fs::is_regular_file(kept / "Ondrix_Cache" / "saved" / "Tank_0002.qkc"));
    EXPECT_FALSE(fs::exists(scene.Temporary() / "Ondrix_Cache")) << "simulated as an unsaved scene";

    // The file and its cache folder move together; both ways of opening
    // the file find the frames beside it.
    fs::rename(kept, scene.Folder() / "moved");
    const std::string render =
        " --run '{\"command\": \"render\", \"frame\": 2, \"file\": \"tank.png\", \"width\": 64, "
        "\"height\": 48}'";
    const hosttest::HostRun opened = scene.Run("--no-commands" + render + " " +
                                               (scene.Folder() / "moved" / "saved.json").string());
    const hosttest::HostRun loaded =
        scene.Run("--run '{\"command\": \"load\", \"path\": \"" + scene.Folder().string() +
                  "\\\\moved\\\\saved.json\"}'" + render);

    EXPECT_EQ(opened.status, 0) << opened.output;
    ExpectPrinted(opened, "render: frame 2, 1 primitive(s)");
    EXPECT_EQ(loaded.status, 0) << loaded.output;
    ExpectPrinted(loaded, "render: frame 2, 1 primitive(s)");
}

INSTANTIATE_TEST_SUITE_P(
    Saves, HostSavedSceneTest,
    testing::Values(SaveCase{"ToANewFile", ""},
                    SaveCase{"OverItsOwnFile",
                             "--run '{\"command\": \"save\", \"path\": \"saved.json\"}'"}),
    [](const testing::TestParamInfo<SaveCase>& info) { return std::string(info.param.name); });

TEST(HostSceneFileTest, ARenderThatFindsNoFrameNamesTheFolderItLookedIn) {
    SavedScene scene("render_folder");
    ASSERT_EQ(scene.Saved().status, 0) << scene.Saved().output;

    const hosttest::HostRun run =
        scene.Run("--run '{\"command\": \"render\", \"frame\": 2, \"file\": \"tank.png\"}' " +
                  (scene.Folder() / "kept" / "saved.json").string());

    EXPECT_EQ(run.status, 1) << run.output;
    ExpectPrinted(run, "frame 2 has nothing to render: no cached frame of 'Tank' in '" +
                           scene.Folder().string().substr(0, 20));
    ExpectPrinted(run, "/Ondrix_Cache/saved' (simulate it first, or render a frame it has)");
}

// The scene file stands for a scene saved as "shot.max": loaded, it has
// that file, and its cache lies in Ondrix_Cache/shot beside it.
TEST(HostSceneFileTest, ALoadedSceneFileThatNamesItsFileHasThatFile) {
    hosttest::HostScratch scratch("loaded_file");
    ASSERT_TRUE(hosttest::WriteQuadFrame(scratch.Folder() / "sub" / "Ondrix_Cache" / "shot" /
                                         "Tank_0003.qkc"));
    scratch.Write("sub/hand.json", R"({
  "scene": { "frameRate": 30, "units": { "type": "centimeters", "scale": 1.0 },
             "animationRange": [0, 10], "filePath": "shot.max" },
  "nodes": [
    { "name": "Tank", "class": "QK_LiquidSimulator",
      "params": { "size_x": 60.0, "size_y": 40.0, "size_z": 40.0 } }
  ]
})");

    const hosttest::HostRun run = scratch.Run(
        "--run '{\"command\": \"load\", \"path\": \"" + scratch.Folder().string() +
            "\\\\sub\\\\hand.json\"}' --run '{\"command\": \"render\", \"frame\": 3, \"file\": \"" +
            (scratch.Folder() / "shot.png").string() + "\", \"width\": 64, \"height\": 48}'",
        "", kTimeLimitSeconds);

    EXPECT_EQ(run.status, 0) << run.output;
    ExpectPrinted(run, "render: frame 3, 1 primitive(s)");
}

}  // namespace
