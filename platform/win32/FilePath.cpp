#include "platform/win32/FilePath.h"

#include <dirent.h>

#include <cwctype>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/win32/Text.h"

namespace {

namespace fs = std::filesystem;

bool EntryExists(const std::string& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

bool IsAscii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

char AsciiFolded(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether two names are equal without regard to case, as _wcsicmp decides;
// plain ASCII names, the usual ones, are compared without widening them.
bool SameNameIgnoringCase(std::string_view entry, std::string_view name, const std::wstring& wide) {
    if (IsAscii(name) && IsAscii(entry)) {
        if (entry.size() != name.size())
            return false;
        for (size_t i = 0; i < name.size(); ++i) {
            if (AsciiFolded(entry[i]) != AsciiFolded(name[i]))
                return false;
        }
        return true;
    }
    return _wcsicmp(win32host::Utf8ToWide(entry).c_str(), wide.c_str()) == 0;
}

// The name of the entry of `folder` that equals `name` without regard to
// case, the first in byte order when several do; empty when none does.
std::string EntryIgnoringCase(const std::string& folder, const std::string& name) {
    const std::wstring wide = win32host::Utf8ToWide(name);
    std::string found;
    DIR* listing = ::opendir(folder.empty() ? "." : folder.c_str());
    if (listing == nullptr)
        return found;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view entryName(entry->d_name);
        if (SameNameIgnoringCase(entryName, name, wide) && (found.empty() || entryName < found))
            found = entryName;
    }
    ::closedir(listing);
    return found;
}

// `path` (slashes, UTF-8) with each name spelled as the entry on disk that
// Windows would open for it.
std::string ExistingSpelling(const std::string& path) {
    if (path.empty() || EntryExists(path))
        return path;
    std::string resolved;
    size_t start = 0;
    if (path.front() == '/') {
        resolved = "/";
        start = 1;
    }
    bool searching = true;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string name = path.substr(start, end - start);
        if (searching && !name.empty() && name != "." && name != "..") {
            if (!EntryExists(resolved + name)) {
                const std::string entry = EntryIgnoringCase(resolved, name);
                // Nothing by this name in any case: nothing below it exists.
                searching = !entry.empty();
                if (searching)
                    name = entry;
            }
        }
        resolved += name;
        if (end < path.size())
            resolved += '/';
        start = end + 1;
    }
    return resolved;
}

}  // namespace

bool IsWindowsDeviceName(std::wstring_view fileName) {
    // The name before its first dot, blanks before that dot ignored.
    std::wstring_view base = fileName.substr(0, fileName.find(L'.'));
    while (!base.empty() && base.back() == L' ')
        base.remove_suffix(1);
    std::wstring upper(base);
    for (wchar_t& c : upper)
        c = c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
    if (upper == L"CON" || upper == L"PRN" || upper == L"AUX" || upper == L"NUL")
        return true;
    if (upper.size() != 4 || (upper.compare(0, 3, L"COM") != 0 && upper.compare(0, 3, L"LPT") != 0))
        return false;
    const wchar_t digit = upper[3];
    return (digit >= L'1' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' ||
           digit == L'\u00B3';
}

fs::path NativePathOfWindowsText(std::wstring_view windowsPath) {
    const size_t lastSeparator = windowsPath.find_last_of(L"\\/");
    const std::wstring_view lastName = lastSeparator == std::wstring_view::npos
                                           ? windowsPath
                                           : windowsPath.substr(lastSeparator + 1);
    if (IsWindowsDeviceName(lastName))
        return fs::path("/dev/null");
    std::wstring text(windowsPath);
    for (wchar_t& c : text) {
        if (c == L'\\')
            c = L'/';
    }
    try {
        return fs::path(ExistingSpelling(win32host::WideToUtf8(text)));
    } catch (...) {
        // Out of memory while listing a folder: the text as written.
        return fs::path(win32host::WideToUtf8(text));
    }
}

std::size_t FileNameUnits(std::wstring_view fileName) {
    return win32host::WideToUtf8(fileName).size();
}

std::wstring WindowsTextOfNativePath(const fs::path& path) {
    return win32host::Utf8ToWide(path.string());
}

std::wstring WideFileName(const fs::path& path) {
    return win32host::Utf8ToWide(path.filename().string());
}

namespace {
wint_t Folded(wchar_t c) {
    return std::towlower(static_cast<wint_t>(c));
}
}  // namespace

int _wcsnicmp(const wchar_t* a, const wchar_t* b, std::size_t count) {
    if (a == nullptr || b == nullptr)
        return a == b ? 0 : (a == nullptr ? -1 : 1);
    for (std::size_t i = 0; i < count; ++i) {
        const wint_t x = Folded(a[i]);
        const wint_t y = Folded(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
        if (x == 0)
            return 0;
    }
    return 0;
}

int _wcsicmp(const wchar_t* a, const wchar_t* b) {
    return _wcsnicmp(a, b, static_cast<std::size_t>(-1));
}
