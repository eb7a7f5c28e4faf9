#include "simulator/TuningFileLocation.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/win32/Text.h"
#include "simulator/PluginFilePath.h"
#include "solver/TuningTable.h"

namespace {

// APPDATA is read as the application reads it: a narrow text below 512
// characters. Without it the table's native rule applies, which off Windows
// looks in the user's config folder.
df::FilePath TuningFileInSettingsFolder() {
    const char* appData = std::getenv("APPDATA");
    if (appData == nullptr)
        return df::TuningTable::NativeSettingsFile();
    if (std::string_view(appData).size() >= 512)
        return {};
    return FileSystemPath(win32host::Utf8ToWide(appData) +
                          L"\\Autodesk\\ApplicationPlugins\\Ondrix\\dev_tuning.ini");
}

}  // namespace

void InstallTuningFileLocation() {
    df::TuningTable::SetSettingsFileLocator(&TuningFileInSettingsFolder);
}

void RemoveTuningFileLocation() {
    df::TuningTable::SetSettingsFileLocator({});
}
