// The ocean boat sample through the host program: the wake run simulates its
// range in the background on the host's message loop and writes one wake
// cache file per frame beside the sample, and a preview of its last frame;
// its summary is printed as a liquid run's is.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "HostProgram.h"

namespace {

TEST(HostOceanWakeTest, TheOceanBoatSampleWritesItsWakeCacheBesideItself) {
    hosttest::HostScratch scratch("ocean_boat");
    const std::string sample = scratch.CopySample("ocean_boat.json");
    const std::filesystem::path temporary = scratch.Folder() / "temporary";
    std::filesystem::create_directories(temporary);
    const hosttest::HostRun run =
        scratch.Run("--verbose " + sample, "TMPDIR='" + temporary.string() + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    // Without the emulated device the wake run has no GPU: its frames are flat.
    EXPECT_NE(run.output.find("Ondrix Ocean Wake complete: 13 frames"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("GPU: CPU, WW: 0"), std::string::npos) << run.output;
    // The scene's file is beside the sample, so its wake cache is too.
    const std::filesystem::path cache = scratch.Folder() / "Ondrix_Cache" / "ocean_boat";
    for (int f = 0; f <= 12; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "Sea_wake_%04d.qkwake", f);
        EXPECT_TRUE(std::filesystem::exists(cache / name)) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(cache / "Sea_wake_0013.qkwake"));
    EXPECT_TRUE(std::filesystem::exists(scratch.Folder() / "ocean_boat_wake.png"));
    EXPECT_TRUE(std::filesystem::is_empty(temporary));
}

// How often `text` occurs in `output`.
size_t Occurrences(const std::string& output, const std::string& text) {
    size_t count = 0;
    for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1))
        ++count;
    return count;
}

// The wake run's summary is printed as a liquid run's is: once without the
// log shown, and not again beside the log (and the prompt line) with it.
TEST(HostOceanWakeTest, TheSummaryIsPrintedWithOrWithoutTheLog) {
    hosttest::HostScratch scratch("ocean_boat_summary");
    const std::string sample = scratch.CopySample("ocean_boat.json");
    const std::string summary = "Ondrix Ocean Wake complete: 13 frames in ";
    const hosttest::HostRun quiet = scratch.Run(sample);
    ASSERT_EQ(quiet.status, 0) << quiet.output;
    EXPECT_EQ(Occurrences(quiet.output, summary), 1u) << quiet.output;
    EXPECT_NE(quiet.output.find("GPU: CPU, WW: 0)\n"), std::string::npos) << quiet.output;
    const hosttest::HostRun verbose = scratch.Run("--verbose " + sample);
    ASSERT_EQ(verbose.status, 0) << verbose.output;
    EXPECT_EQ(Occurrences(verbose.output, "info [Ondrix] " + summary), 1u) << verbose.output;
    EXPECT_EQ(Occurrences(verbose.output, summary), 2u) << verbose.output;
}

// A wake run that the commands start and never wait for would end with the
// plug-in's unload, without a word and without its frames: the host stops
// it, prints its summary and fails. (Its 60 frames take far longer than the
// commands; the start bakes the boat's buoyancy over all of them first.)
TEST(HostOceanWakeTest, ARunLeftRunningAfterTheLastCommandIsStoppedAndFailsTheHost) {
    hosttest::HostScratch scratch("ocean_boat_left_running");
    const std::string sample = scratch.CopySample("ocean_boat.json");
    const hosttest::HostRun run = scratch.Run(
        "--no-commands --run '{\"command\": \"set\", \"node\": \"Sea\", \"param\": "
        "\"end_frame\", \"value\": 60}' --run '{\"command\": \"call\", \"interface\": "
        "\"ondrix\", \"function\": \"simulateOceanWake\", \"args\": [\"Sea\"]}' " +
        sample);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("Ondrix Ocean Wake stopped: "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("the ocean wake run was still running after the last command and "
                              "was stopped"),
              std::string::npos)
        << run.output;
}

}  // namespace
