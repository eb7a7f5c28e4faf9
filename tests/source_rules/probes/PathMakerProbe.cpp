// Compiled, never run: each PROBE is one way code of the plug-in might make
// an engine path of a text without the plug-in's conversion, and the
// compiler must refuse it. PROBE 0, the conversion itself, must compile, so
// that a refusal of the others is theirs and not a broken probe.

#include <filesystem>
#include <string>

#include "simulator/PluginFilePath.h"
#include "solver/FileOperations.h"

#if PROBE == 2
// The maker of tests and benchmarks.
#include "solver/NativeFilePath.h"
#endif

df::FilePath Probe(const std::wstring& windowsText) {
#if PROBE == 1
    // A narrowed text through a maker of native paths.
    return df::FilePath::FromNative(std::string(windowsText.begin(), windowsText.end()));
#elif PROBE == 2
    return df::NativeFilePath::Of(std::filesystem::path(windowsText));
#elif PROBE == 3
    // The path's own constructor, which only its friends may call.
    return df::FilePath(std::filesystem::path(windowsText));
#else
    return FileSystemPath(windowsText);
#endif
}
