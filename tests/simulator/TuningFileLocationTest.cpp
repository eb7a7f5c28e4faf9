// Once the plug-in is initialised the solver's tuning file is found in the
// settings folder that APPDATA names as a Windows text: backslashes, and
// folder names in another case than on disk.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "simulator/TuningFileLocation.h"
#include "solver/TuningTable.h"

namespace {

namespace fs = std::filesystem;

class TuningFileLocationTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ =
            fs::temp_directory_path() / ("ondrix_tuning_location_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        const fs::path folder = root_ / "roaming" / "autodesk" / "applicationplugins" / "ondrix";
        fs::create_directories(folder);
        std::ofstream(folder / "dev_tuning.ini") << "turb_gain = 2.5\n";
        if (const char* old = std::getenv("APPDATA"))
            oldAppData_ = old;
        // The settings folder as the application reports it.
        std::string text = root_.string();
        for (size_t i = 1; i < text.size(); ++i)
            text[i] = text[i] == '/' ? '\\' : text[i];
        ::setenv("APPDATA", (text + "\\Roaming").c_str(), 1);
    }
    void TearDown() override {
        RemoveTuningFileLocation();
        if (oldAppData_)
            ::setenv("APPDATA", oldAppData_->c_str(), 1);
        else
            ::unsetenv("APPDATA");
        fs::remove_all(root_);
        df::TuningTable::Reload();
    }

    static float Gain() {
        float band = 0.f, gain = 0.f;
        int32_t octaves = 0;
        df::TuningTable::GetTurbulence(band, octaves, gain);
        return gain;
    }

    fs::path root_;
    std::optional<std::string> oldAppData_;
};

TEST_F(TuningFileLocationTest, TheFileIsFoundThroughTheWindowsSettingsFolder) {
    EXPECT_EQ(Gain(), 1.0f) << "the native rule takes the text as a name of its own";
    InstallTuningFileLocation();
    EXPECT_EQ(df::TuningTable::SettingsFile().Native(),
              root_ / "roaming" / "autodesk" / "applicationplugins" / "ondrix" / "dev_tuning.ini");
    EXPECT_EQ(Gain(), 2.5f);
    RemoveTuningFileLocation();
    EXPECT_EQ(Gain(), 1.0f);
}

}  // namespace
