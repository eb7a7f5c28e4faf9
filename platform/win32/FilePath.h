#pragma once
// Paths of the plug-in are Windows texts: wide, with backslashes, compared
// without regard to case. Every file-system call of the plug-in turns its text
// into a file-system path through FileSystemPath, and every case-insensitive
// comparison goes through _wcsicmp / _wcsnicmp, so what differs on this
// platform lives here only.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

// The file-system path of a Windows path text. Here backslashes become
// slashes and the text is stored as UTF-8; on Windows the text is the path.
std::filesystem::path FileSystemPath(std::wstring_view windowsPath);

// A file-system name (one component, as a directory listing gives it) as
// wide text; malformed bytes become U+FFFD instead of failing.
std::wstring WideFileName(const std::filesystem::path& name);

// Case-insensitive comparison of wide texts, as the Windows C runtime does
// it: <0, 0 or >0. _wcsnicmp compares at most `count` characters.
int _wcsicmp(const wchar_t* a, const wchar_t* b);
int _wcsnicmp(const wchar_t* a, const wchar_t* b, std::size_t count);
