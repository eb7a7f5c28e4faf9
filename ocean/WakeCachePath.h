#pragma once

// Names of the wake cache files: folder + prefix + boat suffix + frame part,
// e.g. D:\cache\Harbour_wake_b2_0012.qkwake for boat index 1 at frame 12.
// The folder and prefix rules take their inputs as plain strings; the ocean
// object reads its parameters and the scene's cache folders and passes them.

#include <string>

namespace df {

// The ocean's cache_dir when not empty, else the scene's cache folder when
// not empty, else the temporary cache folder followed by "Default"; a
// backslash is appended unless the folder already ends in one or in "/".
std::wstring GetWakeCacheFolder(const std::wstring& cacheDir, const std::wstring& sceneCacheFolder,
                                const std::wstring& tempCacheFolder);

// The ocean's cache_name when not empty, else the ocean node's name + "_wake",
// else "QK_Ocean_wake". Both names come already passed through the scene's
// file-name sanitiser.
std::wstring GetWakeCachePrefix(const std::wstring& sanitizedCacheName,
                                const std::wstring& sanitizedNodeName);

// folder + prefix + ("_b" + (boatIndex + 1) for boat indices above 0) +
// "_%04d.qkwake" of the frame.
std::wstring MakeWakeCachePath(const std::wstring& folder, const std::wstring& prefix, int frame,
                               int boatIndex);

// Turns a picked wake cache file into its folder and prefix: the folder is
// the parent path without trailing separators; the prefix is the file name
// without a ".qkwake" extension (any case) and cut at its last "_" when only
// digits (the first may be "-") follow it. The prefix is not yet sanitised.
// True when both are non-empty.
bool SplitWakeCachePath(const std::wstring& file, std::wstring& folder, std::wstring& prefix);

}  // namespace df
