#pragma once

// Paths in this system's own form, for the programs around the plug-in: its
// tests and benchmarks make their own folders and files and hand them to the
// engine's file functions. The engine, the plug-in and the host never make a
// path of a native text (the plug-in's texts are Windows texts, which only
// FileSystemPath converts), so only test and benchmark programs are built
// with ONDRIX_NATIVE_FILE_PATHS, and this header refuses to compile anywhere
// else.

#if !defined(ONDRIX_NATIVE_FILE_PATHS)
#error "Only tests and benchmarks make file paths of native texts (use FileSystemPath)"
#endif

#include <filesystem>
#include <utility>

#include "solver/FilePath.h"

namespace df {

class NativeFilePath {
public:
    static FilePath Of(std::filesystem::path native) { return FilePath(std::move(native)); }
};

}  // namespace df
