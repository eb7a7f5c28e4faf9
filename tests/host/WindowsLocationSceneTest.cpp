// Every feature that reads or writes files, run through the host program on
// the default cache locations as a user on the real target has them: the
// scene's path is a Windows text (backslashes), and in the second form the
// scene folder's name is spelled in another case than on disk, as Windows
// would take it. Caches the plug-in finds must be found where they are on
// disk, and what it writes must land in the folders that already exist.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "HostProgram.h"
#include "ocean/WakeFrame.h"
#include "solver/NativeFilePath.h"
#include "surface/CacheFile.h"
#include "tests/render/RenderFrames.h"

namespace {

namespace fs = std::filesystem;

struct LocationForm {
    const char* name;
    // The scene folder's name (and the scratch folder's) in the scene's text
    // differ in case from the folders on disk; the caches a test puts on disk
    // beforehand are then spelled in small letters.
    bool otherCase;
};

void PrintTo(const LocationForm& form, std::ostream* out) {
    *out << form.name;
}

std::string Upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The number after `key` in the output, or -1.
long NumberAfter(const std::string& output, const std::string& key) {
    const size_t at = output.find(key);
    return at == std::string::npos ? -1 : std::stol(output.substr(at + key.size()));
}

class WindowsLocationTest : public ::testing::TestWithParam<LocationForm> {
protected:
    WindowsLocationTest() : scratch_(ScratchName()) {
        fs::create_directories(SceneFolder());
        std::ofstream(SceneFolder() / "jet.max") << "scene";
    }
    ~WindowsLocationTest() override {
        // A build that takes the text's case literally makes a twin of the
        // scratch folder in capitals; it is no less ours to remove.
        std::error_code ignored;
        fs::remove_all(
            scratch_.Folder().parent_path() / Upper(scratch_.Folder().filename().string()),
            ignored);
    }

    static std::string ScratchName() {
        std::string name = std::string("winpath_") +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : name)
            c = c == '/' ? '_' : c;
        return name;
    }

    bool OtherCase() const { return GetParam().otherCase; }

    // Where the scene file is on disk.
    fs::path SceneFolder() const { return scratch_.Folder() / "shots"; }
    // The scene's path as the application reports it.
    std::string ScenePathText(bool otherCase) const {
        std::string folder = scratch_.Folder().string();
        std::string name = scratch_.Folder().filename().string();
        folder.resize(folder.size() - name.size());
        for (size_t i = 1; i < folder.size(); ++i)
            folder[i] = folder[i] == '/' ? '\\' : folder[i];
        if (otherCase)
            name = Upper(name);
        // JSON text: every backslash doubled.
        std::string text = folder + name + (otherCase ? "\\Shots\\Jet.max" : "\\shots\\Jet.max");
        std::string json;
        for (char c : text)
            json += c == '\\' ? std::string("\\\\") : std::string(1, c);
        return json;
    }
    std::string ScenePathText() const { return ScenePathText(OtherCase()); }

    // The scene's default cache folder on disk as the plug-in makes it.
    fs::path CreatedCacheFolder() const { return SceneFolder() / "Ondrix_Cache" / "Jet"; }
    // The same folder put on disk beforehand by someone else, in the form's case.
    fs::path ExistingCacheFolder() const {
        const fs::path folder = OtherCase() ? SceneFolder() / Lower("Ondrix_Cache") / Lower("Jet")
                                            : CreatedCacheFolder();
        fs::create_directories(folder);
        return folder;
    }
    // A frame file's name in the form's case.
    std::string FileName(const std::string& name) const { return OtherCase() ? Lower(name) : name; }

    hosttest::HostRun Run(const std::string& scene) const {
        return scratch_.Run(scratch_.Write("scene.json", scene),
                            "TMPDIR='" + scratch_.Folder().string() + "'");
    }

    std::string Scene(const std::string& nodes, const std::string& commands,
                      int endFrame = 10) const {
        return R"({
  "scene": { "frameRate": 30, "units": { "type": "centimeters", "scale": 1.0 },
             "animationRange": [0, )" +
               std::to_string(endFrame) + R"(], "filePath": ")" + ScenePathText() + R"(" },
  "nodes": [ )" +
               nodes +
               R"( ],
  "commands": [ )" +
               commands + R"( ]
})";
    }

    // A closed surface of radius 10 in the middle of the domain.
    static df::FrameData Blob() {
        df::FrameData frame = BlobFrame(12, 24);
        for (df::Vec3& v : frame.vertices)
            v = df::Vec3{v.x * 10.0f, v.y * 10.0f, v.z * 10.0f + 20.0f};
        return frame;
    }

    static void WriteFrame(const fs::path& file, const df::FrameData& frame) {
        ASSERT_TRUE(df::WriteCacheFrame(df::NativeFilePath::Of(file), frame)) << file;
    }

    hosttest::HostScratch scratch_;
};

// A jet of liquid shot along a plane a little above it.
const char kJetNodes[] = R"(
    { "name": "Tank", "class": "QK_LiquidSimulator",
      "params": { "size_x": 48.0, "size_y": 24.0, "size_z": 24.0, "cell_size": 2.0,
                  "end_frame": 10, "substeps": 2, "whitewater": true, "use_cuda": false,
                  "sources": ["Jet"] } },
    { "name": "Jet", "class": "QK_LiquidSource", "transform": { "position": [-18, 0, 6] },
      "params": { "shape": 0, "size": 4.0, "vel_x": 150.0, "vel_z": -60.0 } })";

TEST_P(WindowsLocationTest, TheSimulatorCacheLandsInTheSceneFolderOnDisk) {
    const hosttest::HostRun run =
        Run(Scene(kJetNodes, R"({ "command": "simulate", "node": "Tank" })"));
    ASSERT_EQ(run.status, 0) << run.output;
    for (int f = 0; f <= 10; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "Tank_%04d.qkc", f);
        df::FrameData frame;
        EXPECT_TRUE(df::ReadCacheFrame(df::NativeFilePath::Of(CreatedCacheFolder() / name), frame))
            << name;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch_.Folder()), {}), 3)
        << "only the scene folder, the scene file and the host's output";
}

// 45 vertices on a plane the jet runs along; the wetmap reads the cache a run
// before wrote, through the scene's path as the form spells it.
TEST_P(WindowsLocationTest, TheWetmapWetsThePlaneWhereTheJetRan) {
    const std::string simulated =
        Run(Scene(kJetNodes, R"({ "command": "simulate", "node": "Tank" })")).output;
    ASSERT_TRUE(fs::exists(CreatedCacheFolder() / "Tank_0010.qkc")) << simulated;
    const std::string nodes = std::string(kJetNodes) + R"(,
    { "name": "Ground", "class": "Plane",
      "params": { "length": 40.0, "width": 16.0, "lengthsegs": 8, "widthsegs": 4 },
      "modifiers": [ { "class": "QK_Wetmap",
                       "params": { "simulator": "Tank", "contact_dist": 2.5, "map_channel": 2 } } ] })";
    const hosttest::HostRun run =
        Run(Scene(nodes, R"({ "command": "mapChannel", "node": "Ground", "channel": 2, "frame": 2 },
                            { "command": "mapChannel", "node": "Ground", "channel": 2, "frame": 6 },
                            { "command": "mapChannel", "node": "Ground", "channel": 2, "frame": 10 })"));
    ASSERT_EQ(run.status, 0) << run.output;
    // Each printed channel: "vertices":[[w,w,w],...], one wetness per vertex.
    std::vector<int> wet;
    size_t at = 0;
    while ((at = run.output.find(R"("vertices":[)", at)) != std::string::npos) {
        const size_t end = run.output.find("]]", at);
        int count = 0, vertices = 0;
        for (at = run.output.find("[[", at) + 1; at < end; at = run.output.find('[', at + 1)) {
            ++vertices;
            count += std::strtod(run.output.c_str() + at + 1, nullptr) > 0.0 ? 1 : 0;
        }
        EXPECT_EQ(vertices, 45);
        wet.push_back(count);
        at = end;
    }
    ASSERT_EQ(wet.size(), 3u) << run.output;
    EXPECT_GT(wet[0], 0) << "frame 2";
    EXPECT_GT(wet[1], wet[0]) << "frame 6: the jet has run further";
    EXPECT_GE(wet[2], wet[1]) << "frame 10";
}

TEST_P(WindowsLocationTest, RenderShowsTheCachedSurface) {
    WriteFrame(ExistingCacheFolder() / FileName("Tank_0003.qkc"), Blob());
    const hosttest::HostRun run = Run(Scene(
        R"({ "name": "Tank", "class": "QK_LiquidSimulator",
             "params": { "size_x": 60.0, "size_y": 40.0, "size_z": 40.0 } })",
        R"({ "command": "render", "frame": 3, "file": ")" + scratch_.Folder().string() +
            R"(/liquid.png", "width": 64, "height": 48 })"));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(NumberAfter(run.output, "render: frame 3, "), 1) << run.output;
    EXPECT_GT(NumberAfter(run.output, "primitive(s), "), 0) << run.output;
}

TEST_P(WindowsLocationTest, RemeshRewritesTheCachedFrames) {
    const fs::path folder = ExistingCacheFolder();
    for (int f = 0; f <= 2; ++f) {
        df::FrameData frame;
        for (int z = 0; z < 8; ++z)
            for (int y = -6; y <= 6; ++y)
                for (int x = -10; x <= 4; ++x)
                    frame.particlePositions.push_back(df::Vec3{float(x), float(y), z + 0.5f});
        frame.vertices = {df::Vec3{}, df::Vec3{1.f, 0.f, 0.f}, df::Vec3{0.f, 1.f, 0.f}};
        frame.indices = {0, 1, 2};
        WriteFrame(folder / FileName("Tank_000" + std::to_string(f) + ".qkc"), frame);
    }
    const hosttest::HostRun run = Run(Scene(
        R"({ "name": "Tank", "class": "QK_LiquidSimulator",
             "params": { "size_x": 40.0, "size_y": 30.0, "size_z": 20.0, "cell_size": 1.0,
                         "end_frame": 2, "use_cuda": false } })",
        R"({ "command": "call", "interface": "ondrix", "function": "remesh", "args": ["Tank"],
             "expect": true })",
        2));
    ASSERT_EQ(run.status, 0) << run.output;
    for (int f = 0; f <= 2; ++f) {
        df::FrameData rewritten;
        ASSERT_TRUE(df::ReadCacheFrame(
            df::NativeFilePath::Of(folder / FileName("Tank_000" + std::to_string(f) + ".qkc")),
            rewritten));
        EXPECT_GT(rewritten.indices.size(), 3u) << f;
    }
}

// Spray, foam and bubbles of a cached frame render beside its surface.
TEST_P(WindowsLocationTest, WhitewaterRendersFromTheSimulatorCache) {
    df::FrameData frame = Blob();
    for (int i = 0; i < 20; ++i) {
        df::WhitewaterParticle p;
        p.position = df::Vec3{-10.f + i, 0.f, 20.f};
        p.life = 2.f;
        p.type = static_cast<uint8_t>(i % 3);
        frame.whitewater.push_back(p);
    }
    WriteFrame(ExistingCacheFolder() / FileName("Tank_0004.qkc"), frame);
    const hosttest::HostRun run = Run(Scene(
        R"({ "name": "Tank", "class": "QK_LiquidSimulator",
             "params": { "size_x": 60.0, "size_y": 40.0, "size_z": 40.0 } },
           { "name": "Spray", "class": "QK_LiquidWhitewater",
             "params": { "simulator": "Tank", "spray_size": 4.0, "foam_size": 4.0,
                         "bubble_size": 4.0 } })",
        R"({ "command": "render", "frame": 4, "file": ")" + scratch_.Folder().string() +
            R"(/spray.png", "view": "top", "width": 64, "height": 48 })"));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(NumberAfter(run.output, "render: frame 4, "), 2) << run.output;
}

// The wake of a boat as the wake run leaves it in the ocean's cache folder:
// its whitewater particles render with the ocean.
TEST_P(WindowsLocationTest, WhitewaterRendersFromTheOceanWakeCache) {
    df::WakeFrame wake;
    wake.n = 16;
    wake.size = 400.f;
    wake.originX = wake.originY = -200.f;
    wake.heights.assign(256, 0);
    wake.foam.assign(256, 0);
    for (int i = 0; i < 40; ++i) {
        df::WhitewaterParticle p;
        p.position = df::Vec3{-40.f + 2.f * i, 10.f, 5.f};
        p.life = 2.f;
        p.type = 1;
        wake.particles.push_back(p);
    }
    ASSERT_TRUE(df::WriteWakeFrame(
        df::NativeFilePath::Of(ExistingCacheFolder() / FileName("Sea_wake_0003.qkwake")), wake));
    const std::string nodes = R"(
        { "name": "Sea", "class": "QK_Ocean", "params": { "angular_segs": 16, "radial_rings": 16 } },
        { "name": "Foam", "class": "QK_LiquidWhitewater",
          "params": { "simulator": "Sea", "foam_size": 6.0 } })";
    const std::string render = R"({ "command": "render", "frame": 3, "file": ")" +
                               scratch_.Folder().string() +
                               R"(/wake.png", "view": "top", "width": 64, "height": 48 })";
    const hosttest::HostRun run = Run(Scene(nodes, render));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(NumberAfter(run.output, "render: frame 3, "), 2) << run.output;
}

// Particles dropped into a cached pool are sampled by the liquid force.
TEST_P(WindowsLocationTest, TheLiquidForceSamplesTheCachedLiquid) {
    df::FrameData pool;
    for (float z = 0.25f; z < 8.0f; z += 0.5f)
        for (float y = -7.75f; y < 8.0f; y += 0.5f)
            for (float x = -7.75f; x < 8.0f; x += 0.5f) {
                pool.particlePositions.push_back({x, y, z});
                pool.particleVelocities.push_back({});
            }
    const fs::path folder = ExistingCacheFolder();
    for (int f = 0; f <= 10; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "Pool_%04d.qkc", f);
        WriteFrame(folder / FileName(name), pool);
    }
    const hosttest::HostRun run = Run(Scene(
        R"({ "name": "Pool", "class": "QK_LiquidSimulator", "params": { "cell_size": 1.0 } },
           { "name": "Float", "class": "QK_LiquidForce", "transform": { "position": [0, 0, 20] },
             "params": { "simulator": "Pool", "agitation": 0.0, "objectRadius": 1.0 } },
           { "name": "Drop", "class": "ParticleDrop", "transform": { "position": [0, 0, 12] },
             "params": { "count_x": 3, "count_y": 3, "spacing": 2.0, "forces": ["Float"] } })",
        R"({ "command": "call", "interface": "ondrix", "function": "forceStatsReset" },
           { "command": "setTime", "frame": 10 },
           { "command": "call", "interface": "ondrix", "function": "forceStats" })"));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_GT(NumberAfter(run.output, "liquidParticles="), 0) << run.output;
    EXPECT_GT(NumberAfter(run.output, " wet="), 0) << run.output;
}

// A preset saved over the one a user keeps in a folder of presets, and read
// back into another simulator.
TEST_P(WindowsLocationTest, PresetsSaveOverAndLoadFromTheFolderOnDisk) {
    const fs::path presets = scratch_.Folder() / "presets";
    fs::create_directories(presets);
    const fs::path existing = presets / FileName("Water.qkpreset");
    std::ofstream(existing) << "# Ondrix Simulator Preset v1\nsize_x=11\n";
    std::string text = ScenePathText();
    text.resize(text.rfind("\\\\Shots") != std::string::npos ? text.rfind("\\\\Shots")
                                                             : text.rfind("\\\\shots"));
    text += OtherCase() ? "\\\\Presets\\\\Water.qkpreset" : "\\\\presets\\\\Water.qkpreset";
    const hosttest::HostRun run = Run(Scene(
        R"({ "name": "Tank", "class": "QK_LiquidSimulator", "params": { "size_x": 123.0 } },
           { "name": "Other", "class": "QK_LiquidSimulator" })",
        R"({ "command": "call", "interface": "ondrix", "function": "savePreset",
             "args": ["Tank", ")" +
            text + R"("], "expect": true },
           { "command": "call", "interface": "ondrix", "function": "loadPreset",
             "args": ["Other", ")" +
            text + R"("], "expect": true },
           { "command": "expect", "node": "Other", "param": "size_x", "value": 123.0 })"));
    ASSERT_EQ(run.status, 0) << run.output;
    std::ifstream saved(existing, std::ios::binary);
    const std::string content(std::istreambuf_iterator<char>(saved), {});
    EXPECT_NE(content.find("size_x=123\r\n"), std::string::npos) << content;
    EXPECT_EQ(std::distance(fs::directory_iterator(presets), {}), 1);
}

// The wake run writes its cache into the scene's cache folder on disk, and
// clearing the ocean's cache finds the files there.
TEST_P(WindowsLocationTest, TheWakeCacheIsWrittenAndClearedInTheSceneFolder) {
    const std::string nodes = R"(
        { "name": "Sea", "class": "QK_Ocean",
          "params": { "angular_segs": 16, "radial_rings": 16, "wake_res": 0,
                      "start_frame": 0, "end_frame": 3, "range_set": true } })";
    const hosttest::HostRun simulated = Run(Scene(nodes, R"(
        { "command": "call", "interface": "ondrix", "function": "simulateOceanWake", "args": ["Sea"],
          "expect": "Ocean Wake simulation started (live viewport preview active)." },
        { "command": "waitUntil", "call": { "interface": "ondrix", "function": "isOceanSimulating" },
          "equals": false, "timeoutMs": 60000 })"));
    ASSERT_EQ(simulated.status, 0) << simulated.output;
    for (int f = 0; f <= 3; ++f)
        EXPECT_TRUE(
            fs::exists(CreatedCacheFolder() / ("Sea_wake_000" + std::to_string(f) + ".qkwake")))
            << f;
    const hosttest::HostRun cleared = Run(Scene(nodes, R"(
        { "command": "call", "interface": "ondrix", "function": "clearOceanWake", "args": ["Sea"],
          "expect": "Cleared 4 ocean wake cache frame(s)." })"));
    EXPECT_EQ(cleared.status, 0) << cleared.output;
    EXPECT_FALSE(fs::exists(CreatedCacheFolder() / "Sea_wake_0000.qkwake"));
}

INSTANTIATE_TEST_SUITE_P(Forms, WindowsLocationTest,
                         ::testing::Values(LocationForm{"Backslashes", false},
                                           LocationForm{"FoldersInAnotherCase", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
