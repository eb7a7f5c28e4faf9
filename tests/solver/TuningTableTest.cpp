/*
 * Exercises the settings table end to end: a test writes a real ini file below a temporary
 * APPDATA, then checks what the static TuningTable functions give back. Loaded and the getters
 * pick up a changed file by themselves, while tests that go straight to BuildUploadTable after a
 * write call Reload first. The upload values also depend on the viscosity ramp, which is set by a
 * call and not by the file. Table, ramp and environment variable are shared by the whole process,
 * so the fixture resets them before each test.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "solver/TuningTable.h"

namespace df {
namespace {

namespace fs = std::filesystem;

// Points APPDATA at a fresh folder for each test and puts the defaults back.
class TuningFile : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test name and process id keep test processes running side by side out of each
        // other's folders.
        root_ = fs::temp_directory_path() /
                (std::string("ondrix_tuning_") + info->name() + "_" + std::to_string(getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
        setenv("APPDATA", root_.c_str(), 1);
        TuningTable::Reload();  // no file: back to the defaults
        TuningTable::SetViscosityRamp(0.0f);
    }
    void TearDown() override {
        // The folder goes first, so that the Reload after it finds no file and leaves no values of
        // this test in the shared table.
        fs::remove_all(root_);
        TuningTable::Reload();
    }

    fs::path File() const { return TuningTable::SettingsFile().Native(); }

    // Writes the file and gives it a write time of its own, so a rewrite is
    // seen even within the file system's time resolution.
    void Write(const std::string& text) {
        // SetUp creates only the root, so the plugin subfolders have to be made before the stream
        // can open the file.
        fs::create_directories(File().parent_path());
        {
            // The inner scope closes the stream before the time is set; a flush on a later close
            // would stamp the file with the current time again.
            std::ofstream out(File(), std::ios::binary | std::ios::trunc);
            out << text;
        }
        // Counting up from the last stamp, instead of reading the clock, makes every write in a
        // test differ from the one before by ten seconds.
        stamp_ += std::chrono::seconds(10);
        fs::last_write_time(File(), stamp_);
    }
    // Writes the file again at the write time it has: a second save within
    // the file system's time resolution.
    void RewriteAtTheSameTime(const std::string& text) {
        // Taken before the stream truncates the file, since that already changes its time.
        const auto time = fs::last_write_time(File());
        {
            std::ofstream out(File(), std::ios::trunc);
            out << text;
        }
        fs::last_write_time(File(), time);
    }

    fs::path root_;
    fs::file_time_type stamp_ = fs::file_time_type::clock::now();
};

TEST_F(TuningFile, FileLivesUnderTheApplicationPluginsFolder) {
    EXPECT_EQ(File(), root_ / "Autodesk" / "ApplicationPlugins" / "Ondrix" / "dev_tuning.ini");
}

TEST_F(TuningFile, NoFileGivesTheBuiltInValues) {
    float band = 0, gain = 0;
    int32_t octaves = 0;
    TuningTable::GetTurbulence(band, octaves, gain);
    EXPECT_EQ(band, 1.0f);
    EXPECT_EQ(octaves, 2);
    EXPECT_EQ(gain, 1.0f);
    EXPECT_EQ(TuningTable::GetViscRateGain(), 2.6f);
    EXPECT_EQ(TuningTable::GetViscRateEmit(), 1.0f);
    EXPECT_EQ(TuningTable::Loaded().values, TuningTable::Defaults().values);
}

struct LineCase {
    const char* text;
    // Index into TuningValues, not the position of the line in the file.
    int key;
    float expected;
};

TEST_F(TuningFile, LinesAreParsedLikeTheHostDoes) {
    // Text that gives no finite number keeps the default, as push_gain stays 0.04 for abc, inf and
    // nan, but a leading number counts, so 0.1abc gives 0.1. Limits apply after parsing: theta_min
    // 0.001 is raised to 0.01 and 2 is lowered to 1. Keys are case sensitive, and the last of two
    // equal keys wins.
    const LineCase cases[] = {
        {"theta_min = 0.001 # tiny\n", kThetaMin, 0.01f},
        {"theta_min=2\n", kThetaMin, 1.0f},
        {"push_gain=0.1abc\n", kPushGain, 0.1f},
        {"push_gain=abc\n", kPushGain, 0.04f},
        {"push_gain=inf\n", kPushGain, 0.04f},
        {"push_gain=nan\n", kPushGain, 0.04f},
        {"Push_Gain=0.1\n", kPushGain, 0.04f},
        {"; push_gain=0.5\n", kPushGain, 0.04f},
        {"visc_sleep 0.5\n", kViscSleep, 1.0f},
        {"=0.5\n", kPushGain, 0.04f},
        {"  turb_octaves\t= 2.5\r\n", kTurbOctaves, 2.5f},
        {"push_gain=0.2\npush_gain=0.3\n", kPushGain, 0.3f},
        {"push_gain=0.2 ; later\n", kPushGain, 0.2f},
        {"push_speed_ramp=0\n", kPushSpeedRamp, 0.01f},
        {"contact_reach=-3\n", kContactReach, 0.05f},
        {"solid_mode=2", kSolidMode, 2.0f},  // last line without a newline
        {"wall_reach=1e50\n", kWallReach, 1.3f},
    };
    for (const LineCase& c : cases) {
        Write(c.text);
        // No Reload is needed here, because the new write time makes Loaded read each case afresh.
        EXPECT_FLOAT_EQ(TuningTable::Loaded()[c.key], c.expected) << c.text;
    }
}

TEST_F(TuningFile, OctavesAreRoundedAndLimited) {
    // Rounding comes before the limits of 1 and 3, and a half goes up: 2.5 gives 3, while 0.4
    // rounds to 0 and is raised to 1. The table itself keeps the fraction, so this happens in
    // GetTurbulence.
    const std::pair<const char*, int32_t> cases[] = {{"turb_octaves=2.5\n", 3},
                                                     {"turb_octaves=0.4\n", 1},
                                                     {"turb_octaves=7\n", 3},
                                                     {"turb_octaves=-4\n", 1},
                                                     {"turb_octaves=1.49\n", 1}};
    for (const auto& [text, octaves] : cases) {
        Write(text);
        float band = 0, gain = 0;
        int32_t loaded = 0;
        TuningTable::GetTurbulence(band, loaded, gain);
        EXPECT_EQ(loaded, octaves) << text;
    }
}

TEST_F(TuningFile, GettersApplyTheirOwnLimits) {
    Write("visc_rate_gain=0\nvisc_rate_area=-1\nvisc_rate_drain=2\nturb_band=-1\nturb_gain=-2\n");
    EXPECT_EQ(TuningTable::GetViscRateGain(), 0.05f);
    EXPECT_EQ(TuningTable::GetViscRateArea(), 0.0f);
    EXPECT_EQ(TuningTable::GetViscRateDrain(), 1.0f);
    // Start values other than the expected zeros prove that the getter wrote its outputs.
    float band = 1, gain = 1;
    int32_t octaves = 0;
    TuningTable::GetTurbulence(band, octaves, gain);
    EXPECT_EQ(band, 0.0f);
    EXPECT_EQ(gain, 0.0f);
}

TEST_F(TuningFile, AChangedFileIsReadAgainFromTheDefaults) {
    Write("push_gain=0.5\nturb_gain=3\n");
    EXPECT_EQ(TuningTable::Loaded()[kTurbGain], 3.0f);
    Write("push_gain=0.6\n");
    const TuningValues table = TuningTable::Loaded();
    EXPECT_EQ(table[kPushGain], 0.6f);
    EXPECT_EQ(table[kTurbGain], 1.0f) << "a key no longer in the file returns to its default";
}

TEST_F(TuningFile, AnUnchangedWriteTimeReadsNothing) {
    Write("push_gain=0.5\n");
    EXPECT_EQ(TuningTable::Loaded()[kPushGain], 0.5f);
    // The new text has the same length as the old, 14 bytes, so neither time nor size shows the
    // change and the old value must stay.
    RewriteAtTheSameTime("push_gain=0.9\n");
    EXPECT_EQ(TuningTable::Loaded()[kPushGain], 0.5f);
}

TEST_F(TuningFile, ARewriteOfAnotherSizeIsReadAgainAtTheSameWriteTime) {
    Write("push_gain=0.5\n");
    EXPECT_EQ(TuningTable::Loaded()[kPushGain], 0.5f);
    // One more digit makes 15 bytes instead of 14, and the size alone must trigger the read.
    RewriteAtTheSameTime("push_gain=0.75\n");
    EXPECT_EQ(TuningTable::Loaded()[kPushGain], 0.75f);
}

TEST_F(TuningFile, DeletingTheFileRestoresTheDefaults) {
    Write("push_gain=0.5\n");
    EXPECT_EQ(TuningTable::Loaded()[kPushGain], 0.5f);
    fs::remove(File());
    EXPECT_EQ(TuningTable::Loaded().values, TuningTable::Defaults().values);
}

TEST_F(TuningFile, AnOverlongSettingsFolderLeavesTheTableAlone) {
    Write("push_gain=0.5\n");
    EXPECT_EQ(TuningTable::Loaded()[kPushGain], 0.5f);
    // A path that is too long must not count as a missing file, which would bring back the default
    // 0.04.
    const std::string longPath(600, 'x');
    setenv("APPDATA", longPath.c_str(), 1);
    EXPECT_EQ(TuningTable::Loaded()[kPushGain], 0.5f);
    // Put back so that the Reload in TearDown looks in this test's own folder.
    setenv("APPDATA", root_.c_str(), 1);
}

TEST_F(TuningFile, UploadTableBlendsTheViscousEntries) {
    const TuningValues loaded = TuningTable::Loaded();
    const TuningValues upload = TuningTable::BuildUploadTable();
    for (int i = 0; i < kTuningValueCount; ++i) {
        // These three are blended from other entries, so they are checked on their own below; the
        // rest must pass through unchanged at ramp 0.
        if (i == kViscRelaxOverpacked || i == kViscPushGain || i == kViscSleep) {
            continue;
        }
        EXPECT_EQ(upload[i], loaded[i]) << TuningTable::KeyName(i);
    }
    EXPECT_EQ(upload[kViscRelaxOverpacked], 1.0f);
    EXPECT_EQ(upload[kViscPushGain], 0.04f);
    EXPECT_EQ(upload[kViscSleep], 1.0f);

    TuningTable::SetViscosityRamp(1.0f);
    const TuningValues viscous = TuningTable::BuildUploadTable();
    EXPECT_EQ(viscous[kViscPushGain], 0.08f);
    EXPECT_EQ(viscous[kViscRelaxOverpacked], 0.0f);
    EXPECT_EQ(viscous[kThetaMin], 0.25f) << "visc_theta_min = -1 keeps theta_min";
}

TEST_F(TuningFile, ThetaMinMovesTowardItsViscousTarget) {
    Write("visc_theta_min=0.6\n");
    TuningTable::Reload();  // the upload table is built from what was loaded last
    // The blend is not the plain ramp: at 0.4 theta is already halfway, 0.25 + 0.5 * (0.6 - 0.25)
    // = 0.425, where a straight line would give 0.39.
    const std::pair<float, float> cases[] = {{0.0f, 0.25f}, {0.4f, 0.425f}, {1.0f, 0.6f}};
    for (const auto& [ramp, theta] : cases) {
        TuningTable::SetViscosityRamp(ramp);
        EXPECT_FLOAT_EQ(TuningTable::BuildUploadTable()[kThetaMin], theta) << "ramp " << ramp;
    }
}

TEST_F(TuningFile, NegativeViscousPushGainKeepsThePlainGain) {
    Write("visc_push_gain=-1\npush_gain=0.07\n");
    TuningTable::Reload();
    // The 5.0 checks that a ramp above one does not disturb the fallback either.
    for (float ramp : {0.0f, 0.3f, 0.8f, 5.0f}) {
        TuningTable::SetViscosityRamp(ramp);
        EXPECT_EQ(TuningTable::BuildUploadTable()[kViscPushGain], 0.07f) << "ramp " << ramp;
    }
}

// Two finite loaded values far apart must not blend to inf (nor, at a zero
// ramp, to NaN): every upload entry stays finite at every ramp.
TEST_F(TuningFile, BlendOfFarApartValuesStaysFinite) {
    // The values lie just below the largest float, so a difference such as 3.4e38 - (-3.4e38)
    // overflows to inf, and inf times a zero ramp is NaN.
    Write(
        "push_gain=-3.4e38\nvisc_push_gain=3.4e38\nvisc_sleep=-3.4e38\n"
        "visc_relax_overpacked=3.4e38\nvisc_theta_min=3.4e38\n");
    TuningTable::Reload();
    for (float ramp : {0.0f, 0.2f, 0.5f, 0.8f, 1.0f}) {
        TuningTable::SetViscosityRamp(ramp);
        const TuningValues upload = TuningTable::BuildUploadTable();
        for (int i = 0; i < kTuningValueCount; ++i) {
            EXPECT_TRUE(std::isfinite(upload[i])) << TuningTable::KeyName(i) << " ramp " << ramp;
        }
        // Both ends must give the loaded value exactly, not just something finite; theta is still
        // held to its upper limit of 1.
        if (ramp == 0.0f) {
            EXPECT_EQ(upload[kViscPushGain], -3.4e38f);
        }
        if (ramp == 1.0f) {
            EXPECT_EQ(upload[kViscPushGain], 3.4e38f);
            EXPECT_EQ(upload[kThetaMin], 1.0f);
        }
    }
}

TEST_F(TuningFile, ReadersOnTwoThreadsWhileTheFileChanges) {
    // Only this thread touches stamp_ while it runs, as the reading loop goes through TuningTable
    // alone.
    std::thread writer([&] {
        for (int i = 0; i < 50; ++i) {
            Write("push_gain=" + std::to_string(0.1 + 0.01 * i) + "\n");
        }
    });
    for (int i = 0; i < 200; ++i) {
        TuningTable::Reload();
        const float gain = TuningTable::BuildUploadTable()[kViscPushGain];
        // The ramp is 0, so this entry equals push_gain. The writer produces 0.1 to 0.59, and 0.04
        // is the default seen before the first write or while the file is truncated and still
        // empty.
        EXPECT_TRUE(gain == 0.04f || (gain >= 0.1f && gain <= 0.6f)) << gain;
    }
    // The lambda uses the fixture, so the thread must end before TearDown removes the folder.
    writer.join();
}

}  // namespace
}  // namespace df
