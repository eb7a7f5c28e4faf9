// A damaged wake cache frame rendered through the host program, as a user
// meets it: an ocean whose wake cache holds one frame with a wave across the
// ocean's middle and a hull dent in it, written by the wake writer, and then
// the same frame with one scale of its header changed. A height or depth
// scale beyond the grid's side renders as the frame without that channel
// (flat, or not cut away under the hull), the program ends well and its log
// names what was left out.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ocean/WakeFrame.h"
#include "solver/NativeFilePath.h"
#include "tests/host/HostProgram.h"
#include "tests/host/WaveWakeFrame.h"

namespace {

namespace fs = std::filesystem;

// A preview of the ocean from above; its wake frame 0 is read from the
// default wake cache beside the scene file.
const char* const kOceanScene = R"({
  "scene": { "frameRate": 30, "units": { "type": "centimeters", "scale": 1.0 },
             "animationRange": [0, 24], "filePath": "sea.max" },
  "nodes": [
    { "name": "Sea", "class": "QK_Ocean",
      "params": { "outer_radius": 1200.0, "detail_radius": 960.0, "angular_segs": 400,
                  "radial_rings": 16 } } ],
  "commands": [
    { "command": "render", "view": "top", "width": 120, "height": 90, "frame": 0,
      "file": "sea.png" } ]
})";

std::vector<char> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

struct Rendered {
    std::string output;
    std::string line;  // the render command's line
    std::vector<char> picture;
};

class DamagedWakeFrameTest : public testing::Test {
protected:
    DamagedWakeFrameTest() : scratch_("damaged_wake") {
        scene_ = scratch_.Write("sea.json", kOceanScene);
        frame_ = scratch_.Folder() / "Ondrix_Cache" / "sea" / "Sea_wake_0000.qkwake";
        fs::create_directories(frame_.parent_path());
    }

    // Writes the frame with the writer, then sets the float at `at` of its
    // file to `value` (none when `at` is 0), and renders it.
    Rendered Render(const df::WakeFrame& frame, size_t at = 0, float value = 0.0f) {
        EXPECT_TRUE(df::WriteWakeFrame(df::NativeFilePath::Of(frame_), frame));
        if (at != 0) {
            std::vector<char> bytes = ReadAll(frame_);
            std::memcpy(&bytes[at], &value, sizeof value);
            std::ofstream(frame_, std::ios::binary | std::ios::trunc)
                .write(bytes.data(), std::streamsize(bytes.size()));
        }
        fs::remove(scratch_.Folder() / "sea.png");
        const hosttest::HostRun run = scratch_.Run("--verbose " + scene_);
        EXPECT_EQ(run.status, 0) << run.output;
        Rendered r;
        r.output = run.output;
        const size_t line = run.output.find("render: frame 0");
        EXPECT_NE(line, std::string::npos) << run.output;
        if (line != std::string::npos)
            r.line = run.output.substr(line, run.output.find(" ->", line) - line);
        r.picture = ReadAll(scratch_.Folder() / "sea.png");
        return r;
    }

    hosttest::HostScratch scratch_;
    std::string scene_;
    fs::path frame_;
};

constexpr size_t kHeightScaleAt = 32, kDepthScaleAt = 36;

TEST_F(DamagedWakeFrameTest, HeightScalesBeyondTheGridRenderAFlatWake) {
    df::WakeFrame flat = hosttest::WaveWakeFrame();
    flat.heights.assign(flat.heights.size(), 0);
    const Rendered want = Render(flat);
    ASSERT_EQ(want.line.find(", 0 covered"), std::string::npos) << want.line;
    // The largest float made every vertex of the ocean infinite; 1e9 on
    // crests and troughs made the preview take a minute.
    for (float scale : {3.4e38f, 1e9f}) {
        SCOPED_TRACE(scale);
        const Rendered got = Render(hosttest::WaveWakeFrame(), kHeightScaleAt, scale);
        EXPECT_EQ(got.line, want.line);
        EXPECT_TRUE(got.picture == want.picture) << "the pictures differ";
        EXPECT_NE(got.output.find("warning [Ondrix]"), std::string::npos) << got.output;
        EXPECT_NE(got.output.find("wake heights left out"), std::string::npos) << got.output;
    }
    // The genuine wave shows.
    EXPECT_FALSE(Render(hosttest::WaveWakeFrame()).picture == want.picture);
}

TEST_F(DamagedWakeFrameTest, DepthScalesBeyondTheGridRenderWithoutTheHullCut) {
    df::WakeFrame uncut = hosttest::WaveWakeFrame();
    uncut.hullMask.clear();
    uncut.hullDepth.clear();
    const Rendered want = Render(uncut);
    const Rendered got = Render(hosttest::WaveWakeFrame(), kDepthScaleAt, 1e9f);
    EXPECT_EQ(got.line, want.line);
    EXPECT_TRUE(got.picture == want.picture) << "the pictures differ";
    EXPECT_NE(got.output.find("hull depths left out"), std::string::npos) << got.output;
}

}  // namespace
