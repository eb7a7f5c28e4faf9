#pragma once
// The plug-in's one conversion of its path texts into the engine's file
// paths. Paths of the plug-in are Windows texts (wide, backslashes, compared
// without case); the engine's file functions take only df::FilePath, and
// FileSystemPath is the one maker of a df::FilePath from such a text, so no
// call site can open, list, test, move or remove a text that skipped Windows'
// rule (which the platform keeps, in NativePathOfWindowsText).

#include <string>
#include <string_view>

#include "platform/win32/FilePath.h"
#include "solver/FilePath.h"

// The file-system path Windows would open for `windowsPath`.
df::FilePath FileSystemPath(std::wstring_view windowsPath);

// The Windows text of a path (messages, and the Windows API that takes texts).
std::wstring WindowsPathText(const df::FilePath& path);

// The last name of a path as wide text (malformed bytes become U+FFFD).
std::wstring WideFileName(const df::FilePath& path);
