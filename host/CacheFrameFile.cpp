/*
 * Asks the loaded plug-in, through a function it exports, for the file of a simulator's cache
 * frame and turns the answer into a path of this machine.
 */
#include "host/CacheFrameFile.h"

#include "platform/win32/FilePath.h"
#include "platform/win32/Text.h"

namespace host {

std::filesystem::path CacheFrameFile(const CommandContext& context, const std::string& nodeName,
                                     int frame) {
    using CachePathFn = const wchar_t* (*)(const wchar_t*, int);
    auto framePath =
        context.pluginSymbol
            ? reinterpret_cast<CachePathFn>(context.pluginSymbol("OndrixHostCacheFramePath"))
            : nullptr;
    const wchar_t* path =
        framePath ? framePath(win32host::Utf8ToWide(nodeName).c_str(), frame) : nullptr;
    // A missing symbol, a null and an empty answer all become an empty path.
    if (path == nullptr || *path == 0)
        return {};
    // The plug-in's path is a Windows text.
    return NativePathOfWindowsText(path);
}

}  // namespace host
