// Liquid that a Path Follow warp carries, run through the host program: the
// scene file's line and warp survive a save and a load, reach the solver, and
// the liquid travels along the path instead of falling; without the warp the
// same liquid falls.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <ostream>
#include <string>

#include "solver/NativeFilePath.h"
#include "surface/CacheFile.h"
#include "tests/host/HostProgram.h"

namespace {

namespace fs = std::filesystem;

// A jet along a straight path 20 units up, half a second to travel its 70 units.
const char* kScene = R"({
  "scene": { "frameRate": 30, "units": { "type": "centimeters", "scale": 1.0 },
             "animationRange": [0, 9], "filePath": "follow.max" },
  "nodes": [
    { "name": "Tank", "class": "QK_LiquidSimulator",
      "params": { "size_x": 80.0, "size_y": 40.0, "size_z": 40.0, "cell_size": 4.0,
                  "end_frame": 9, "substeps": 2, "whitewater": false, "use_cuda": false,
                  "sources": ["Spring"], "forces": FORCES } },
    { "name": "Spring", "class": "QK_LiquidSource", "transform": { "position": [-30, 0, 20] },
      "params": { "shape": 1, "size": 6.0,
                  "flow": { "keys": [ { "frame": 2, "value": 1.0 }, { "frame": 3, "value": 0.0 } ] } } },
    { "name": "Route", "class": "Line",
      "splines": [ { "points": [[-35, 0, 20], [35, 0, 20]] } ] },
    { "name": "Follow", "class": "Path Follow",
      "pathFollow": { "path": "Route", "p10": 2400 } }
  ],
  "commands": [ { "command": "save", "path": "FOLDER/saved.json" },
                { "command": "load", "path": "FOLDER/saved.json" },
                { "command": "simulate", "node": "Tank" } ]
})";

struct FollowCase {
    const char* name;
    const char* forces;
    bool follows;
};

void PrintTo(const FollowCase& c, std::ostream* os) {
    *os << c.name;
}

class HostPathFollowTest : public ::testing::TestWithParam<FollowCase> {
protected:
    HostPathFollowTest() : scratch_(std::string("follow_") + GetParam().name) {}

    // The mean particle position of a cached frame.
    bool MeanPosition(int frame, df::Vec3& mean) const {
        df::FrameData data;
        const fs::path file = scratch_.Folder() / "Ondrix_Cache" / "saved" /
                              ("Tank_000" + std::to_string(frame) + ".qkc");
        if (!df::ReadCacheFrame(df::NativeFilePath::Of(file), data, false, true) ||
            data.particlePositions.empty())
            return false;
        mean = {0, 0, 0};
        for (const df::Vec3& p : data.particlePositions)
            mean = {mean.x + p.x, mean.y + p.y, mean.z + p.z};
        const float n = static_cast<float>(data.particlePositions.size());
        mean = {mean.x / n, mean.y / n, mean.z / n};
        return true;
    }

    hosttest::HostScratch scratch_;
};

TEST_P(HostPathFollowTest, LiquidTravelsAlongThePath) {
    std::string scene = kScene;
    scene.replace(scene.find("FORCES"), 6, GetParam().forces);
    for (size_t at = scene.find("FOLDER"); at != std::string::npos; at = scene.find("FOLDER"))
        scene.replace(at, 6, scratch_.Folder().string());
    // Sanitizer builds run the small simulation several times slower.
    const hosttest::HostRun run = scratch_.Run(scratch_.Write("follow.json", scene), "", 600);
    ASSERT_EQ(run.status, 0) << run.output;

    // From the end of the emission to the last frame.
    df::Vec3 from, to;
    ASSERT_TRUE(MeanPosition(3, from));
    ASSERT_TRUE(MeanPosition(9, to));
    const df::Vec3 moved{to.x - from.x, to.y - from.y, to.z - from.z};
    // Followers are carried at the path's speed and do not fall; without the
    // warp the liquid falls and only spreads a little.
    if (GetParam().follows) {
        EXPECT_GT(moved.x, 10.0f);
        EXPECT_LT(std::abs(moved.z), 0.25f * moved.x) << moved.z;
        EXPECT_LT(std::abs(moved.y), 0.25f * moved.x) << moved.y;
    } else {
        EXPECT_LT(moved.z, -5.0f);
        EXPECT_LT(moved.x, 10.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostPathFollowTest,
                         ::testing::Values(FollowCase{"WithTheWarp", "[\"Follow\"]", true},
                                           FollowCase{"WithoutTheWarp", "[]", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
