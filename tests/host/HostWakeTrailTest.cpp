// A boat's wake through the host as a user runs it. The device stand-in is
// linked into the plug-in module: --emulated-cuda-devices must reach it there.
// On the emulated device the wake frames hold a trough and foam behind the
// stern and nothing ahead of the bow, and a render of a wake frame shows the
// trail where the wake is; without a device the frames are flat.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/PngFile.h"
#include "ocean/WakeFrame.h"
#include "solver/NativeFilePath.h"
#include "tests/host/HostProgram.h"

namespace {

// The last frame of the wake: the emulated device takes seconds a frame.
constexpr int kLastFrame = 3;

// The hull of the ocean boat sample: 800 units long with its bow along local
// +Y, turned to sail along world +X from x = -400 at frame 0 to 400 at frame
// 24; frames 0 to kLastFrame of wake. The ocean is small and fine enough for a preview
// of the wake to show it. `cacheName` "" keeps the default wake cache name.
std::string WakeScene(const std::string& cacheName, const std::string& commands) {
    const std::string named = cacheName.empty() ? "" : R"("cache_name": ")" + cacheName + "\", ";
    return R"({
  "scene": { "frameRate": 30, "units": { "type": "centimeters", "scale": 1.0 },
             "animationRange": [0, 24], "filePath": "wake.max" },
  "nodes": [
    { "name": "Hull", "class": "Box",
      "transformKeys": [
        { "frame": 0,  "matrix": [[0, -1, 0], [1, 0, 0], [0, 0, 1], [-400, 0, -60]] },
        { "frame": 24, "matrix": [[0, -1, 0], [1, 0, 0], [0, 0, 1], [400, 0, -60]] } ],
      "params": { "length": 800.0, "width": 220.0, "height": 150.0 } },
    { "name": "Sea", "class": "QK_Ocean",
      "params": { "wake_res": 0, "start_frame": 0, "end_frame": )" +
           std::to_string(kLastFrame) + R"(, "range_set": true,
                  "boat_node": "Hull", )" +
           named + R"("outer_radius": 1200.0, "detail_radius": 960.0,
                  "angular_segs": 400, "radial_rings": 16 } }
  ],
  "commands": [)" +
           commands + R"(]
})";
}

// Where the hull is at the last frame along X (it sails along +X at y = 0).
constexpr float kHull = -400.f + 800.f * kLastFrame / 24.f;
constexpr float kStern = kHull - 400.f, kBow = kHull + 400.f;

const char* const kRunTheWake =
    R"({ "command": "call", "interface": "ondrix", "function": "simulateOceanWake",
         "args": ["Sea"] },
       { "command": "waitUntil", "call": { "interface": "ondrix", "function": "isOceanSimulating" },
         "equals": false, "timeoutMs": 600000 })";

std::string RenderTop(const std::string& file) {
    return R"({ "command": "render", "view": "top", "width": 400, "height": 400, "frame": )" +
           std::to_string(kLastFrame) + R"(, "file": ")" + file + R"(" })";
}

// The largest of `value` over the world rectangle [x0, x1] x [y0, y1].
float LargestOver(const df::WakeFrame& frame, float x0, float x1, float y0, float y1,
                  const std::function<float(float height, float foam)>& value) {
    float largest = -1e30f;
    for (float x = x0; x <= x1; x += 5.f)
        for (float y = y0; y <= y1; y += 5.f) {
            float height = 0.f, foam = 0.f, hullMask = 0.f, hullDepth = 0.f;
            df::SampleWakeFrame(frame, x, y, height, foam, hullMask, hullDepth);
            largest = std::max(largest, value(height, foam));
        }
    return largest;
}

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

Picture Read(const std::filesystem::path& file) {
    Picture p;
    std::string error;
    EXPECT_TRUE(host::ReadPng(file.string(), p.width, p.height, p.rgb, error)) << error;
    return p;
}

// The last wake frame, beside the scene file.
df::WakeFrame ReadLastFrame(const hosttest::HostScratch& scratch) {
    df::WakeFrame frame;
    char name[32];
    std::snprintf(name, sizeof name, "Sea_wake_%04d.qkwake", kLastFrame);
    const std::filesystem::path file = scratch.Folder() / "Ondrix_Cache" / "wake" / name;
    EXPECT_TRUE(df::ReadWakeFrame(df::NativeFilePath::Of(file), frame, df::WakeFileParts::kAll))
        << file;
    return frame;
}

// The whitewater count of the run's summary "(... GPU: ON, WW: 16521)"; -1
// without a summary.
long WhitewaterOfSummary(const std::string& output) {
    const size_t summary =
        output.find("Ondrix Ocean Wake complete: " + std::to_string(kLastFrame + 1) + " frames");
    const size_t count = summary == std::string::npos ? summary : output.find("WW: ", summary);
    return count == std::string::npos ? -1 : std::stol(output.substr(count + 4));
}

struct NoDeviceCase {
    const char* name;
    const char* flag;
};

void PrintTo(const NoDeviceCase& c, std::ostream* out) {
    *out << c.name;
}

class NoDeviceTest : public testing::TestWithParam<NoDeviceCase> {};

TEST_P(NoDeviceTest, WritesFlatWakeFrames) {
    const NoDeviceCase& c = GetParam();
    hosttest::HostScratch scratch(std::string("no_device_") + c.name);
    const std::string scene = scratch.Write("wake.json", WakeScene("", kRunTheWake));
    const hosttest::HostRun run = scratch.Run(std::string(c.flag) + " --verbose " + scene,
                                              "TMPDIR='" + scratch.Folder().string() + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("GPU: CPU"), std::string::npos) << run.output;
    EXPECT_EQ(WhitewaterOfSummary(run.output), 0) << run.output;
    const df::WakeFrame frame = ReadLastFrame(scratch);
    auto any = [](float height, float foam) { return std::max(std::fabs(height), foam); };
    EXPECT_EQ(LargestOver(frame, kStern - 300.f, kBow + 300.f, -300.f, 300.f, any), 0.f);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, NoDeviceTest,
    testing::Values(NoDeviceCase{"no_flag", ""},
                    NoDeviceCase{"no_emulated_device", "--emulated-cuda-devices=0"}),
    [](const testing::TestParamInfo<NoDeviceCase>& info) { return std::string(info.param.name); });

TEST(HostWakeTrailTest, TheEmulatedDeviceLeavesATrailBehindTheStern) {
#if defined(__SANITIZE_THREAD__)
    // Frames of the ocean spectrum and the wake on the device stand-in are
    // millions of fiber switches, which the thread checker's host program
    // does not get through in the time a test has; the wake run's threads
    // meet in the ocean object's tests, release and the address checker run
    // this one.
    GTEST_SKIP();
#endif
    hosttest::HostScratch scratch("wake_trail");
    const std::string environment = "TMPDIR='" + scratch.Folder().string() + "'";
    const std::string scene = scratch.Write(
        "wake.json", WakeScene("", std::string(kRunTheWake) + "," + RenderTop("with_wake.png")));
    // The sanitizer builds run the emulated kernels many times slower.
    const hosttest::HostRun run =
        scratch.Run("--emulated-cuda-devices --verbose " + scene, environment, 900);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("GPU: ON"), std::string::npos) << run.output;
    EXPECT_GT(WhitewaterOfSummary(run.output), 0) << run.output;

    const df::WakeFrame frame = ReadLastFrame(scratch);
    auto depth = [](float height, float) { return -height; };
    auto swell = [](float height, float) { return std::fabs(height); };
    auto foam = [](float, float f) { return f; };
    const float troughBehind = LargestOver(frame, kStern - 300.f, kStern, -150.f, 150.f, depth);
    const float foamBehind = LargestOver(frame, kStern - 300.f, kStern, -300.f, 300.f, foam);
    const float heightAhead = LargestOver(frame, kBow + 100.f, kBow + 600.f, -400.f, 400.f, swell);
    const float foamAhead = LargestOver(frame, kBow + 100.f, kBow + 600.f, -400.f, 400.f, foam);
    EXPECT_GT(troughBehind, 1.f);
    EXPECT_GT(foamBehind, 0.05f);
    EXPECT_LT(heightAhead, 0.1f);
    EXPECT_EQ(foamAhead, 0.f);

    // The same frame rendered without the wake: what differs is the trail.
    const std::string flat =
        scratch.Write("flat.json", WakeScene("NoWake", RenderTop("without_wake.png")));
    ASSERT_EQ(scratch.Run(flat, environment).status, 0);
    const Picture with = Read(scratch.Folder() / "with_wake.png");
    const Picture without = Read(scratch.Folder() / "without_wake.png");
    ASSERT_EQ(with.rgb.size(), without.rgb.size());
    ASSERT_FALSE(with.rgb.empty());
    // The ocean's mesh, a square of twice its outer radius, is centred on
    // its boat: the picture's middle is the hull's, world X runs to the
    // right and Y upwards.
    int left = with.width, right = -1;
    for (int x = 0; x < with.width; ++x)
        for (int y = 0; y < with.height; ++y)
            if (with.rgb[(size_t(y) * with.width + x) * 3 + 2] > 200)
                left = std::min(left, x), right = std::max(right, x);
    ASSERT_GT(right, left);
    const float unitsPerPixel = 2400.f / float(right - left + 1);
    int behind = 0, ahead = 0;
    for (int y = 0; y < with.height; ++y)
        for (int x = 0; x < with.width; ++x) {
            const size_t at = (size_t(y) * with.width + x) * 3;
            int difference = 0;
            for (int c = 0; c < 3; ++c)
                difference = std::max(difference,
                                      std::abs(int(with.rgb[at + c]) - int(without.rgb[at + c])));
            if (difference < 8)
                continue;
            const float worldX = kHull + (x - 0.5f * with.width) * unitsPerPixel;
            const float worldY = (0.5f * with.height - y) * unitsPerPixel;
            if (std::fabs(worldY) > 400.f)
                continue;
            behind += worldX < kStern && worldX > kStern - 400.f;
            ahead += worldX > kBow + 100.f;
        }
    EXPECT_GT(behind, 100);
    EXPECT_EQ(ahead, 0);
}

}  // namespace
