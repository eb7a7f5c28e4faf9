/*
 * Thin adapters between Windows path texts and df::FilePath; the platform layer's functions do the
 * conversion in both directions.
 */
#include "simulator/PluginFilePath.h"

df::FilePath FileSystemPath(std::wstring_view windowsPath) {
    return df::FilePath(NativePathOfWindowsText(windowsPath));
}

std::wstring WindowsPathText(const df::FilePath& path) {
    return WindowsTextOfNativePath(path.Native());
}

std::wstring WideFileName(const df::FilePath& path) {
    return WideFileName(path.Native());
}
