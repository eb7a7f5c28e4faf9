/*
 * Checks the plug-in from three sides: the functions its module exports, host commands run inside
 * the test, and sample scenes run through the host program. The fixture tests share the folder,
 * command context, output stream and error text they inherit. The remesh test depends on its
 * order: scene settings and nodes first, then cache frames on disk, then the sample's commands,
 * whose results it reads from the output and the rewritten cache. The last two tests need none of
 * that and judge a run by its exit status and printed text.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "host/Commands.h"
#include "host/PluginLoader.h"
#include "host/SceneJson.h"
#include "platform/win32/Text.h"
#include "solver/NativeFilePath.h"
#include "surface/CacheFile.h"
#include "tests/host/HostProgram.h"
#include "tests/host/LoadedPluginTest.h"

namespace {

// The module's own entry points, found as the application finds them.
template <typename T>
T EntryPoint(const char* name) {
    // RTLD_NOLOAD makes dlopen return null unless the module is already in memory, so a lookup
    // never loads it itself and reaches the instance in use.
    void* handle = dlopen(host::DefaultPluginPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return nullptr;
    auto symbol = reinterpret_cast<T>(dlsym(handle, name));
    // Even with RTLD_NOLOAD a successful dlopen adds a reference, which is dropped here. The
    // returned pointer therefore stays valid only while something else keeps the module loaded.
    dlclose(handle);
    return symbol;
}

class ScriptingTest : public HostCommandTest {
protected:
    ScriptingTest() : HostCommandTest("ondrix_scripting_test") {}
};

TEST_F(ScriptingTest, EntryPointsServeTheClassTableAndTheRunState) {
    auto count = EntryPoint<int (*)()>("LibNumberClasses");
    auto classDesc = EntryPoint<ClassDesc* (*)(int)>("LibClassDesc");
    auto state = EntryPoint<int (*)()>("OndrixSimState");
    // A missing module or symbol comes back as null, so the test must stop here before calling
    // through the pointers.
    ASSERT_TRUE(count && classDesc && state);
    EXPECT_EQ(count(), 8);
    ASSERT_NE(classDesc(0), nullptr);
    ASSERT_NE(classDesc(1), nullptr);
    EXPECT_STREQ(classDesc(0)->ClassName(), L"QK_LiquidSource");
    EXPECT_STREQ(classDesc(1)->ClassName(), L"QK_LiquidSimulator");
    EXPECT_EQ(classDesc(1)->ClassID(), Class_ID(0x6d110002, 0x4a220002));
    ASSERT_NE(classDesc(3), nullptr);
    EXPECT_STREQ(classDesc(3)->ClassName(), L"QK_Wetmap");
    EXPECT_EQ(classDesc(3)->SuperClassID(), OSM_CLASS_ID);
    EXPECT_EQ(classDesc(3)->ClassID(), Class_ID(0x6d110004, 0x4a220004));
    ASSERT_NE(classDesc(6), nullptr);
    EXPECT_STREQ(classDesc(6)->ClassName(), L"QK_Ocean");
    EXPECT_EQ(classDesc(6)->ClassID(), Class_ID(0x6d110007, 0x4a220007));
    ASSERT_NE(classDesc(7), nullptr);
    EXPECT_STREQ(classDesc(7)->ClassName(), L"QK_Boat");
    EXPECT_EQ(classDesc(7)->SuperClassID(), OSM_CLASS_ID);
    EXPECT_EQ(classDesc(7)->ClassID(), Class_ID(0x6d110008, 0x4a220008));
    // The liquid force and its binding modifier: public in the "Ondrix"
    // category, and not listed among creatable classes.
    ASSERT_NE(classDesc(4), nullptr);
    ASSERT_NE(classDesc(5), nullptr);
    EXPECT_EQ(classDesc(4)->ClassID(), Class_ID(0x6d110005, 0x4a220005));
    EXPECT_EQ(classDesc(4)->SuperClassID(), SClass_ID(0x830));
    EXPECT_TRUE(classDesc(4)->IsPublic());
    EXPECT_STREQ(classDesc(4)->Category(), L"Ondrix");
    EXPECT_EQ(classDesc(5)->ClassID(), Class_ID(0x6d110006, 0x4a220006));
    EXPECT_EQ(classDesc(5)->SuperClassID(), SClass_ID(0x820));
    EXPECT_FALSE(classDesc(5)->IsPublic());
    EXPECT_STREQ(classDesc(5)->Category(), L"");
    // The whitewater object: public in the "Ondrix" category.
    ASSERT_NE(classDesc(2), nullptr);
    EXPECT_STREQ(classDesc(2)->ClassName(), L"QK_LiquidWhitewater");
    EXPECT_EQ(classDesc(2)->ClassID(), Class_ID(0x6d110003, 0x4a220003));
    EXPECT_EQ(classDesc(2)->SuperClassID(), SClass_ID(0x10));
    EXPECT_TRUE(classDesc(2)->IsPublic());
    EXPECT_STREQ(classDesc(2)->Category(), L"Ondrix");
    // With 8 classes the valid indices are 0 to 7; these are the neighbours on both sides, which
    // must give null.
    for (int i : {-1, 8})
        EXPECT_EQ(classDesc(i), nullptr) << i;
    // This test starts no run, so the state must still read 0.
    EXPECT_EQ(state(), 0);
}

TEST_F(ScriptingTest, SceneCommandsRemeshACacheThroughTheScriptingInterface) {
    host::Json sample;
    ASSERT_TRUE(
        host::ReadJsonFile(std::string(ONDRIX_SAMPLES_DIR) + "/remesh.json", sample, error_))
        << error_;
    // The sample's scene file is in the scratch folder: its paths lead there.
    sample["scene"]["filePath"] = (folder_ / "dam_break.max").string();
    context_.sceneFolder = folder_.string();
    // Frame 2 is the last one written below, so the range ends where the cache does.
    sample["nodes"][0]["params"]["end_frame"] = 2;
    ASSERT_TRUE(host::ApplySceneSettings(sample["scene"], error_)) << error_;
    ASSERT_TRUE(host::BuildNodes(sample["nodes"], false, error_)) << error_;
    // The cache a simulation of this scene leaves: particles and an old mesh.
    const std::filesystem::path cache = folder_ / "Ondrix_Cache" / "dam_break";
    std::filesystem::create_directories(cache);
    // Each frame holds a solid block of 15 x 13 x 8 = 1560 particles, one unit apart, with heights
    // from 0.5 to 7.5.
    for (int f = 0; f < 3; ++f) {
        df::FrameData frame;
        for (int z = 0; z < 8; ++z)
            for (int y = -6; y <= 6; ++y)
                for (int x = -20; x <= -6; ++x)
                    frame.particlePositions.push_back(df::Vec3{float(x), float(y), z + 0.5f});
        // The old mesh is a single triangle with 3 indices, so a larger count after the commands
        // proves the mesh was rebuilt.
        frame.vertices = {df::Vec3{}, df::Vec3{1.f, 0.f, 0.f}, df::Vec3{0.f, 1.f, 0.f}};
        frame.indices = {0, 1, 2};
        // One digit after "000" gives the four-digit frame number, which holds for frames below
        // 10.
        const std::string name = "Tank_000" + std::to_string(f) + ".qkc";
        ASSERT_TRUE(df::WriteCacheFrame(df::NativeFilePath::Of(cache / name), frame));
    }

    for (const host::Json& command : sample["commands"])
        ASSERT_TRUE(host::RunCommand(command, context_, error_)) << command.dump() << error_;

    EXPECT_NE(out_.str().find("remesh -> true"), std::string::npos) << out_.str();
    df::FrameData rewritten;
    // Reading the last frame shows that the remesh reached the end of the range.
    ASSERT_TRUE(df::ReadCacheFrame(df::NativeFilePath::Of(cache / "Tank_0002.qkc"), rewritten));
    EXPECT_GT(rewritten.indices.size(), 3u);
    // The test body never writes this preset, so the sample's commands must have; the loadPreset
    // call below needs it.
    EXPECT_TRUE(std::filesystem::exists(folder_ / "remesh.qkpreset"));
    // The run's functions answer by name as well.
    for (const char* function :
         {"isSimulating", "isPaused", "stopSimulation", "pauseSimulation", "isOceanSimulating"})
        EXPECT_TRUE(Run(std::string(R"({"command": "call", "interface": "ondrix", "function": ")") +
                        function + R"("})"))
            << function << ": " << error_;
    EXPECT_TRUE(Run(R"({"command": "call", "interface": "ondrix", "function": "loadPreset",
                        "args": ["Tank", "remesh.qkpreset"], "expect": true})"))
        << error_;
    // An unknown name must fail, otherwise the successful calls above would not show that their
    // functions were found.
    EXPECT_FALSE(
        Run(R"({"command": "call", "interface": "ondrix", "function": "noSuchFunction"})"));
}

// Without cache frames the remesh reports false, yet the program still exits with 0.
TEST(HostProgramTest, RemeshSampleRunsWithoutACache) {
    hosttest::HostScratch scratch("remesh_sample");
    const hosttest::HostRun run = scratch.Run(scratch.CopySample("remesh.json"));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("remesh -> false"), std::string::npos) << run.output;
}

// The exit status is the whole verdict here, so the boat's expectations have to be carried by the
// sample's commands.
TEST(HostProgramTest, BoatSampleBakesResetsAndUndoesBuoyancy) {
    hosttest::HostScratch scratch("boat_sample");
    const hosttest::HostRun run = scratch.Run(scratch.CopySample("boat_buoyancy.json"));
    EXPECT_EQ(run.status, 0) << run.output;
}

}  // namespace
