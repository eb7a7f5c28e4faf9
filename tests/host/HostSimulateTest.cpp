// The host's simulate command, run through the host program: the cache lands
// beside the scene file, the progress and the summary are printed, and a
// refused run fails the program with its reason.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "HostProgram.h"
#include "solver/NativeFilePath.h"
#include "surface/CacheFile.h"

namespace {

namespace fs = std::filesystem;

const char* kSmallRun = R"({
  "scene": { "frameRate": 30, "units": { "type": "centimeters", "scale": 1.0 },
             "animationRange": [0, 2], "filePath": "tiny.max" },
  "nodes": [
    { "name": "Tank", "class": "QK_LiquidSimulator",
      "params": { "size_x": 40.0, "size_y": 40.0, "size_z": 40.0, "cell_size": 4.0,
                  "end_frame": 2, "substeps": 2, "whitewater": false, "use_cuda": false,
                  "sources": ["Dam"], "colliders": ["Rock"] } },
    { "name": "Dam", "class": "QK_LiquidSource", "transform": { "position": [0, 0, 14] },
      "params": { "shape": 1, "size": 6.0 } },
    { "name": "Rock", "class": "Box", "params": { "length": 8.0, "width": 8.0, "height": 6.0 } }
  ],
  "commands": [ { "command": "simulate", "node": "NODE" } ]
})";

class HostSimulateTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("ondrix_host_simulate_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Runs the host on the scene simulating `node`; the exit status, with
    // stdout and stderr in `output`.
    // `environment` goes before the command ("NAME=value ").
    int Run(const std::string& node, std::string& output, const std::string& environment = "") {
        std::string scene = kSmallRun;
        scene.replace(scene.find("NODE"), 4, node);
        std::ofstream(folder_ / "tiny.json") << scene;
        const std::string command = environment + std::string(ONDRIX_HOST_PROGRAM) + " " +
                                    (folder_ / "tiny.json").string() + " > " +
                                    (folder_ / "out.txt").string() + " 2>&1";
        const int status = std::system(command.c_str());
        std::stringstream text;
        text << std::ifstream(folder_ / "out.txt").rdbuf();
        output = text.str();
        return status;
    }
    fs::path folder_;
};

TEST_F(HostSimulateTest, SimulatesIntoTheFolderBesideTheScene) {
    std::string output;
    EXPECT_EQ(Run("Tank", output), 0) << output;
    EXPECT_NE(output.find("frame 3 of 3"), std::string::npos) << output;
    EXPECT_NE(output.find("Ondrix Perf (3 frames)"), std::string::npos) << output;
    for (int f = 0; f <= 2; ++f)
        EXPECT_TRUE(fs::exists(folder_ / "Ondrix_Cache" / "tiny" /
                               ("Tank_000" + std::to_string(f) + ".qkc")))
            << f;
}

TEST_F(HostSimulateTest, RefusedRunFailsWithItsReason) {
    std::string output;
    EXPECT_NE(Run("Rock", output), 0);
    EXPECT_NE(output.find("not a QK_LiquidSimulator"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(folder_ / "Ondrix_Cache" / "tiny" / "Tank_0000.qkc"));
}

// A machine that cannot hold the run refuses it before anything is written:
// the program fails with what the run needs and what is available, and no
// cache folder appears beside the scene.
TEST_F(HostSimulateTest, ARunTheMachineCannotHoldIsRefusedBeforeItWritesAnything) {
    std::string output;
    EXPECT_NE(Run("Tank", output, "ONDRIX_AVAILABLE_PHYSICAL_MEMORY=100000 "), 0);
    EXPECT_NE(output.find("simulate Tank refused: the simulation needs about "), std::string::npos)
        << output;
    EXPECT_NE(output.find("only 100 kB is available"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(folder_ / "Ondrix_Cache")) << output;
}

}  // namespace

namespace {

// A disk that fills during a run (here a limit on the size of the files the
// host may write, which fails a write as a full disk does): the run stops a
// few frames after the writes began to fail, the host fails the command with
// the reason, and the frames written before stay whole.
TEST(HostFullDiskTest, ARunWhoseWritesKeepFailingStopsWithTheReason) {
    hosttest::HostScratch scratch("full_disk");
    const std::string scene = scratch.Write("jet.json", R"({
  "scene": { "frameRate": 30, "units": { "type": "centimeters", "scale": 1.0 },
             "animationRange": [0, 40], "filePath": "jet.max" },
  "nodes": [
    { "name": "Tank", "class": "QK_LiquidSimulator",
      "params": { "size_x": 48.0, "size_y": 24.0, "size_z": 24.0, "cell_size": 2.0,
                  "end_frame": 40, "substeps": 2, "use_cuda": false, "sources": ["Jet"] } },
    { "name": "Jet", "class": "QK_LiquidSource", "transform": { "position": [-18, 0, 6] },
      "params": { "shape": 0, "size": 4.0, "vel_x": 150.0, "vel_z": -60.0 } }
  ],
  "commands": [ { "command": "simulate", "node": "Tank" } ]
})");
    // The first frame fits below the limit; the jet's later frames do not.
    const hosttest::HostRun run = scratch.Run(scene, "trap '' XFSZ; ulimit -f 200;");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("3 frames in a row could not be written to the cache"),
              std::string::npos)
        << run.output;
    const std::string stopped = "simulate Tank: stopped after frame ";
    const size_t at = run.output.find(stopped);
    ASSERT_NE(at, std::string::npos) << run.output;
    EXPECT_LT(std::stoi(run.output.substr(at + stopped.size())), 30) << run.output;
    const fs::path cache = scratch.Folder() / "Ondrix_Cache" / "jet";
    df::FrameData first;
    EXPECT_TRUE(df::ReadCacheFrame(df::NativeFilePath::Of(cache / "Tank_0000.qkc"), first));
    EXPECT_GT(first.particlePositions.size(), 0u);
    for (const auto& entry : fs::directory_iterator(cache))
        EXPECT_EQ(entry.path().extension(), ".qkc") << entry.path();
}

}  // namespace
