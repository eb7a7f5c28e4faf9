#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/PngFile.h"
#include "solver/NativeFilePath.h"
#include "surface/CacheFile.h"
#include "tests/host/HostProgram.h"
#include "tests/host/QuadFrame.h"
#include "tests/render/RenderFrames.h"

namespace {

// Runs the host program on a scene file; its exit status and what it printed.
int RunHost(const std::filesystem::path& scene, std::string& printed) {
    const std::filesystem::path log = scene.parent_path() / "out.txt";
    const std::string command =
        std::string(ONDRIX_HOST_PROGRAM) + " " + scene.string() + " > " + log.string() + " 2>&1";
    const int status = std::system(command.c_str());
    std::stringstream text;
    text << std::ifstream(log).rdbuf();
    printed = text.str();
    return status;
}

// The host renders a cached frame of a simulator into a PNG preview; a
// frame without a cache file is refused with the reason, and no picture is
// written for it.
TEST(HostRenderTest, RenderCommandWritesAPreviewOfTheCachedFrame) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("ondrix_render_cmd_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string output = dir.string() + "/";
    ASSERT_TRUE(hosttest::WriteQuadFrame(output + "Tank_0003.qkc"));

    const std::filesystem::path scene = dir / "scene.json";
    std::ofstream(scene) << R"({
  "scene": { "frameRate": 30, "units": { "type": "centimeters", "scale": 1.0 } },
  "nodes": [ { "name": "Tank", "class": "QK_LiquidSimulator",
               "params": { "size_x": 60.0, "size_y": 40.0, "size_z": 40.0, "cache_name": "Tank",
                           "output": ")"
                         << output << R"(" } } ],
  "commands": [
    { "command": "render", "frame": 3, "file": ")"
                         << (dir / "liquid.png").string() << R"(", "width": 64, "height": 48 },
    { "command": "render", "frame": 4, "file": ")"
                         << (dir / "empty.png").string() << R"(", "width": 64, "height": 48 }
  ]
})";
    std::string printed;
    EXPECT_NE(RunHost(scene, printed), 0);
    EXPECT_NE(printed.find("render: frame 3, 1 primitive(s)"), std::string::npos) << printed;
    EXPECT_NE(printed.find("frame 4 has nothing to render: no cached frame of 'Tank'"),
              std::string::npos)
        << printed;
    std::ifstream png(dir / "liquid.png", std::ios::binary);
    char magic[8] = {};
    png.read(magic, 8);
    EXPECT_EQ(std::string(magic + 1, 3), "PNG");
    EXPECT_FALSE(std::filesystem::exists(dir / "empty.png"));
    std::filesystem::remove_all(dir);
}

// A large cached surface renders in one go: the blob of a quarter million
// triangles fills the middle of the picture, framed on the domain that holds
// it, and leaves its corners.
TEST(HostRenderTest, LargeCachedSurfaceRenders) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("ondrix_render_large_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    df::FrameData frame = BlobFrame(250, 500);
    for (df::Vec3& v : frame.vertices)
        v = df::Vec3{v.x * 20.0f, v.y * 20.0f, v.z * 20.0f + 20.0f};
    const std::string output = dir.string() + "/";
    ASSERT_TRUE(df::WriteCacheFrame(df::NativeFilePath::Of(output + "Blob_0000.qkc"), frame));
    const std::filesystem::path scene = dir / "scene.json";
    std::ofstream(scene) << R"({
  "scene": { "frameRate": 30 },
  "nodes": [ { "name": "Blob", "class": "QK_LiquidSimulator",
               "params": { "size_x": 50.0, "size_y": 50.0, "size_z": 50.0,
                           "cache_name": "Blob", "output": ")"
                         << output << R"(" } } ],
  "commands": [ { "command": "render", "frame": 0, "file": ")"
                         << (dir / "blob.png").string() << R"(", "width": 320, "height": 240 } ]
})";
    std::string printed;
    ASSERT_EQ(RunHost(scene, printed), 0);
    const std::string prefix = "render: frame 0, 1 primitive(s), ";
    const size_t at = printed.find(prefix);
    ASSERT_NE(at, std::string::npos) << printed;
    const long covered = std::stol(printed.substr(at + prefix.size()));
    // A disc of about 0.8 of the picture's height across.
    EXPECT_GT(covered, 320 * 240 / 5) << printed;
    EXPECT_LT(covered, 320 * 240 / 2) << printed;
    std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// An ocean has no render instance: the renderer takes its render mesh from
// the application, so the preview shows the ocean's surface.
TEST(HostRenderTest, TheOceanSampleRendersItsSurface) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("ondrix_render_ocean_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(std::filesystem::path(ONDRIX_SAMPLES_DIR) / "ocean.json",
                               dir / "ocean.json");
    const std::filesystem::path log = dir / "out.txt";
    const std::string command = std::string(ONDRIX_HOST_PROGRAM) + " " +
                                (dir / "ocean.json").string() + " > " + log.string() + " 2>&1";
    ASSERT_EQ(std::system(("TMPDIR=" + dir.string() + " " + command).c_str()), 0);
    std::stringstream text;
    text << std::ifstream(log).rdbuf();
    EXPECT_NE(text.str().find("render: frame 12, 1 primitive(s)"), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find(" 0 covered"), std::string::npos) << text.str();
    EXPECT_TRUE(std::filesystem::exists(dir / "ocean_top.png"));
    std::filesystem::remove_all(dir);
}

// The whitewater object renders through the render instance beside its
// simulator's surface: two primitives in the preview.
TEST(HostRenderTest, TheWhitewaterSampleRendersBesideTheSurface) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("ondrix_render_whitewater_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(std::filesystem::path(ONDRIX_SAMPLES_DIR) / "whitewater.json",
                               dir / "whitewater.json");
    const std::filesystem::path log = dir / "out.txt";
    const std::string command = "cd " + dir.string() + " && TMPDIR=" + dir.string() + " " +
                                std::string(ONDRIX_HOST_PROGRAM) + " whitewater.json > " +
                                log.string() + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::stringstream text;
    text << std::ifstream(log).rdbuf();
    EXPECT_NE(text.str().find("render: frame 8, 2 primitive(s)"), std::string::npos) << text.str();
    EXPECT_TRUE(std::filesystem::exists(dir / "whitewater_top.png"));
    std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// The covered pixels of a preview (its backdrop is a grey gradient with a
// little more blue, which no shaded face is), and the mean row and column
// of those pixels.
struct Coverage {
    long pixels = 0;
    double row = 0, column = 0;
};

Coverage CoverageOf(const fs::path& png) {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    std::string error;
    Coverage c;
    EXPECT_TRUE(host::ReadPng(png.string(), width, height, rgb, error)) << error;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = &rgb[3 * (size_t(y) * width + x)];
            if (p[0] == p[1] && p[2] == p[0] + 10 && p[0] >= 30 && p[0] <= 70)
                continue;
            ++c.pixels;
            c.row += y, c.column += x;
        }
    if (c.pixels > 0)
        c.row /= double(c.pixels), c.column /= double(c.pixels);
    return c;
}

// A ball of liquid surface 20 units across centred at `centre`.
df::FrameData Ball(const df::Vec3& centre) {
    df::FrameData frame = BlobFrame(24, 48);
    for (df::Vec3& v : frame.vertices)
        v = df::Vec3{centre.x + 10.0f * v.x, centre.y + 10.0f * v.y, centre.z + 10.0f * v.z};
    return frame;
}

// A preview frames the simulator's domain, the same at every frame, so a
// falling ball is seen to fall and to keep its size; each view looks along
// its axis with the axes the reference names: "front" along +y with x to
// the right and z up, "side" along -x with y to the right and z up, "top"
// down -z with x to the right and y up. Framed on the geometry, as before,
// the ball stood in the middle of every picture at one size.
TEST(HostRenderTest, APreviewFramesTheDomainSoAFallIsSeen) {
    hosttest::HostScratch scratch("render_fall");
    const fs::path cache = scratch.Folder() / "cache";
    fs::create_directories(cache);
    // The domain is 100 units a side, from z 0 up; the ball falls from high
    // in its +x +y quarter to low in it.
    ASSERT_TRUE(
        df::WriteCacheFrame(df::NativeFilePath::Of(cache / "Ball_0000.qkc"), Ball({25, 25, 75})));
    ASSERT_TRUE(
        df::WriteCacheFrame(df::NativeFilePath::Of(cache / "Ball_0001.qkc"), Ball({25, 25, 25})));
    std::string commands;
    for (const char* view : {"front", "side", "top"})
        for (int frame : {0, 1})
            commands += std::string(commands.empty() ? "" : ",") +
                        R"({"command": "render", "frame": )" + std::to_string(frame) +
                        R"(, "view": ")" + view + R"(", "file": ")" + view + std::to_string(frame) +
                        R"(.png", "width": 120, "height": 120})";
    const std::string scene = scratch.Write("ball.json", R"({
  "scene": { "frameRate": 30, "units": { "type": "centimeters", "scale": 1.0 } },
  "nodes": [ { "name": "Ball", "class": "QK_LiquidSimulator",
               "params": { "size_x": 100.0, "size_y": 100.0, "size_z": 100.0, "cache_name": "Ball",
                           "output": "cache" } } ],
  "commands": [ )" + commands + R"( ] })");
    const hosttest::HostRun run = scratch.Run(scene);
    ASSERT_EQ(run.status, 0) << run.output;
    // The picture shows the domain's 100 units with a tenth to spare on each
    // side, 120 units across its 120 pixels: the ball, 25 units off the
    // domain's middle on each axis, lies 25 pixels off the picture's, and
    // its fall of 50 units is 50 pixels down.
    const Coverage frontHigh = CoverageOf(scratch.Folder() / "front0.png");
    const Coverage frontLow = CoverageOf(scratch.Folder() / "front1.png");
    EXPECT_NEAR(frontLow.row - frontHigh.row, 50.0, 2.0);
    EXPECT_NEAR(double(frontLow.pixels) / double(frontHigh.pixels), 1.0, 0.05);
    EXPECT_NEAR(frontHigh.column, 60.0 + 25.0, 2.0);  // x = 25 is to the right
    EXPECT_NEAR(frontHigh.row, 60.0 - 25.0, 2.0);     // z = 75 is up
    const Coverage side = CoverageOf(scratch.Folder() / "side1.png");
    EXPECT_NEAR(side.column, 60.0 + 25.0, 2.0);  // y = 25 is to the right
    EXPECT_NEAR(side.row, 60.0 + 25.0, 2.0);     // z = 25 is down
    for (const char* file : {"top0.png", "top1.png"}) {
        const Coverage top = CoverageOf(scratch.Folder() / file);
        EXPECT_NEAR(top.column, 60.0 + 25.0, 2.0) << file;  // x = 25 is to the right
        EXPECT_NEAR(top.row, 60.0 - 25.0, 2.0) << file;     // y = 25 is up
    }
}

// Geometry the renderer can hold but no pixel shows (an ocean placed a
// million million units away, where floats cannot tell its triangles
// apart) fails with the reason and writes no picture: before, the blank
// picture was written and the host ended well.
TEST(HostRenderTest, APictureOfNothingFailsWithTheReason) {
    hosttest::HostScratch scratch("render_nothing");
    const std::string scene = scratch.Write("far.json", R"({
  "scene": { "frameRate": 30, "units": { "type": "centimeters", "scale": 1.0 } },
  "nodes": [ { "name": "Sea", "class": "QK_Ocean", "transform": { "position": [1e12, 0, 0] },
               "params": { "angular_segs": 16, "radial_rings": 16, "outer_radius": 6000.0,
                           "detail_radius": 2000.0 } } ],
  "commands": [ { "command": "render", "frame": 0, "file": "far.png", "view": "top",
                  "width": 64, "height": 48 } ] })");
    const hosttest::HostRun run = scratch.Run(scene);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("frame 0: the render of 1 primitive(s) covers no pixel of the 64 x "
                              "48 picture: its geometry lies at x 1e+12"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("; no picture was written"), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(scratch.Folder() / "far.png"));
}

// A render's size is checked against the memory available before anything
// of it is made, as a run's is: the largest picture of the ocean sample
// needs more than a machine with 50 MB to spare has and is refused with
// both figures, while a small one of the same scene renders.
TEST(HostRenderTest, ARenderThatCannotFitIsRefusedBeforeItAllocates) {
    hosttest::HostScratch scratch("render_memory");
    const std::string scene = scratch.CopySample("ocean.json");
    const std::string big =
        R"('{"command": "render", "frame": 0, "file": "big.png", "width": 8192, "height": 8192}')";
    const std::string small =
        R"('{"command": "render", "frame": 0, "file": "small.png", "view": "top", "width": 64, )"
        R"("height": 48}')";
    const std::string limited = "ONDRIX_AVAILABLE_PHYSICAL_MEMORY=50000000";
    const hosttest::HostRun refused =
        scratch.Run("--no-commands --run " + big + " " + scene, limited);
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_NE(refused.output.find("frame 0: the render needs about 470 MB of memory, but only "
                                  "50 MB is available: render a smaller picture"),
              std::string::npos)
        << refused.output;
    EXPECT_FALSE(fs::exists(scratch.Folder() / "big.png"));
    const hosttest::HostRun rendered =
        scratch.Run("--no-commands --run " + small + " " + scene, limited);
    EXPECT_EQ(rendered.status, 0) << rendered.output;
    EXPECT_TRUE(fs::exists(scratch.Folder() / "small.png"));
}

}  // namespace

namespace {

// A refused render names the remedy for what takes most of its need: a
// small picture of a frame of a quarter million faces is refused for its
// faces, where a smaller picture would not help, and the same frame renders
// once the memory is there.
TEST(HostRenderTest, ASmallPictureOfALargeFrameIsRefusedForItsFaces) {
    hosttest::HostScratch scratch("render_faces");
    df::FrameData frame = BlobFrame(250, 500);
    for (df::Vec3& v : frame.vertices)
        v = df::Vec3{v.x * 20.0f, v.y * 20.0f, v.z * 20.0f + 20.0f};
    std::filesystem::create_directories(scratch.Folder() / "cache");
    ASSERT_TRUE(df::WriteCacheFrame(
        df::NativeFilePath::Of((scratch.Folder() / "cache" / "Blob_0000.qkc").string()), frame));
    const std::string scene = scratch.Write("blob.json", R"({
  "scene": { "frameRate": 30 },
  "nodes": [ { "name": "Blob", "class": "QK_LiquidSimulator",
               "params": { "size_x": 50.0, "size_y": 50.0, "size_z": 50.0,
                           "cache_name": "Blob", "output": "cache" } } ]
})");
    const std::string small =
        R"('{"command": "render", "frame": 0, "file": "pictures\\blob.png", "width": 16, )"
        R"("height": 16}')";
    std::filesystem::create_directories(scratch.Folder() / "pictures");
    const std::string faces = std::to_string(frame.indices.size() / 3);
    const hosttest::HostRun refused = scratch.Run("--no-commands --run " + small + " " + scene,
                                                  "ONDRIX_AVAILABLE_PHYSICAL_MEMORY=20000000");
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_NE(refused.output.find("frame 0: the render needs about 32 MB of memory, but only 20 "
                                  "MB is available: hide objects to render fewer of its " +
                                  faces + " faces"),
              std::string::npos)
        << refused.output;
    EXPECT_FALSE(std::filesystem::exists(scratch.Folder() / "pictures" / "blob.png"));
    const hosttest::HostRun rendered = scratch.Run("--no-commands --run " + small + " " + scene);
    EXPECT_EQ(rendered.status, 0) << rendered.output;
    EXPECT_TRUE(std::filesystem::exists(scratch.Folder() / "pictures" / "blob.png"));
}

}  // namespace
