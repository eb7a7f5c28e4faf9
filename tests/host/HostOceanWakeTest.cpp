// The ocean boat sample through the host program: the wake run simulates its
// range in the background on the host's message loop and writes one wake
// cache file per frame.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "HostProgram.h"

namespace {

TEST(HostOceanWakeTest, TheOceanBoatSampleWritesItsWakeCache) {
    hosttest::HostScratch scratch("ocean_boat");
    const std::string sample =
        (std::filesystem::path(ONDRIX_SAMPLES_DIR) / "ocean_boat.json").string();
    const hosttest::HostRun run =
        scratch.Run("--verbose " + sample, "TMPDIR='" + scratch.Folder().string() + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Ondrix Ocean Wake complete: 13 frames"), std::string::npos)
        << run.output;
    // An unsaved scene keeps its wake cache in the temporary folder.
    const std::filesystem::path cache = scratch.Folder() / "Ondrix_Cache" / "Default";
    for (int f = 0; f <= 12; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "Sea_wake_%04d.qkwake", f);
        EXPECT_TRUE(std::filesystem::exists(cache / name)) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(cache / "Sea_wake_0013.qkwake"));
}

}  // namespace
