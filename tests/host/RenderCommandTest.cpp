#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "solver/NativeFilePath.h"
#include "surface/CacheFile.h"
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
    df::FrameData frame;
    frame.vertices = {{-20, -10, 5}, {20, -10, 5}, {20, 10, 30}, {-20, 10, 30}};
    frame.indices = {0, 1, 2, 0, 2, 3};
    frame.normals.assign(4, df::Vec3{0, 0, 1});
    const std::string output = dir.string() + "/";
    ASSERT_TRUE(df::WriteCacheFrame(df::NativeFilePath::Of(output + "Tank_0003.qkc"), frame));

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
// triangles fills the middle of the picture and leaves its corners.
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
               "params": { "cache_name": "Blob", "output": ")"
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
