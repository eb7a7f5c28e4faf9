#pragma once
// Paths of the plug-in are Windows texts: wide, with backslashes, compared
// without regard to case. NativePathOfWindowsText is where Windows' rule for
// opening such a text lives (the plug-in reaches it only through its own
// FileSystemPath, which makes the engine's path type of it), and every
// case-insensitive comparison goes through _wcsicmp / _wcsnicmp, so what
// differs on this platform lives here only.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

// The file-system path of a Windows path text, as Windows would open it.
// Here backslashes become slashes and the text is stored as UTF-8. Windows
// finds a file whatever the case of its name, so each name of the text that
// is not on disk as written is looked up among the entries of its folder as
// _wcsicmp compares (the letters A to Z, other letters as the C library folds
// them) and spelled as that entry is: an exact match wins, then the first in
// byte order. Names from the first one that exists in no case on are kept as
// written, so a new file or folder is made as the text spells it. A path
// whose last name is one of Windows' reserved device names (IsWindowsDeviceName)
// opens that device on Windows, whatever its folder; here it is the null
// device, which is no file either. On Windows the text is the path.
std::filesystem::path NativePathOfWindowsText(std::wstring_view windowsPath);

// Whether Windows takes a file name for one of its devices rather than a
// file: CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9 (and COM or LPT with
// a superscript 1, 2 or 3) in any case, alone or followed by an extension,
// with trailing blanks or dots ignored ("nul.txt", "Com1 ", "CON.").
bool IsWindowsDeviceName(std::wstring_view fileName);

// The longest name a file may have, in the units its file system counts
// (FileNameUnits): 255 on Windows and here alike.
inline constexpr std::size_t kLongestFileName = 255;

// How long a file name is as its file system counts it: Windows counts
// UTF-16 characters; here the name is stored as UTF-8 and the file system
// counts its bytes.
std::size_t FileNameUnits(std::wstring_view fileName);

// The Windows text of a file-system path (messages, and the Windows API that
// takes texts).
std::wstring WindowsTextOfNativePath(const std::filesystem::path& path);

// The last name of a path (a file or folder name, as a listing gives it) as
// wide text; malformed bytes become U+FFFD instead of failing.
std::wstring WideFileName(const std::filesystem::path& path);

// Case-insensitive comparison of wide texts, as the Windows C runtime does
// it: <0, 0 or >0. _wcsnicmp compares at most `count` characters.
int _wcsicmp(const wchar_t* a, const wchar_t* b);
int _wcsnicmp(const wchar_t* a, const wchar_t* b, std::size_t count);
