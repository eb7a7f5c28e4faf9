#include "simulator/PluginFilePath.h"

namespace {

class WindowsTextConversion : df::FilePathConversion {
public:
    static df::FilePath Of(std::wstring_view windowsPath) {
        return Make(NativePathOfWindowsText(windowsPath));
    }
};

}  // namespace

df::FilePath FileSystemPath(std::wstring_view windowsPath) {
    return WindowsTextConversion::Of(windowsPath);
}

std::wstring WindowsPathText(const df::FilePath& path) {
    return WindowsTextOfNativePath(path.Native());
}

std::wstring WideFileName(const df::FilePath& path) {
    return WideFileName(path.Native());
}
