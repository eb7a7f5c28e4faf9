/*
 * Builds wake cache file names out of a folder, a prefix, a frame and a boat index, and takes a
 * picked file name apart again. Folder and prefix are each the first non-empty choice of a fixed
 * order, and the path is plain concatenation, so the folder must already end in a separator.
 * Splitting works on the text alone and touches no file.
 */
#include "ocean/WakeCachePath.h"

#include <cwchar>
#include <cwctype>

namespace df {

namespace {

bool IsSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

bool EqualsIgnoringCase(const std::wstring& a, const wchar_t* b) {
    const size_t length = std::wcslen(b);
    if (a.size() != length) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        if (std::towlower(a[i]) != std::towlower(b[i])) {
            return false;
        }
    }
    return true;
}

// A frame number after the last "_": at least one character, all digits but
// an optional leading "-".
bool IsFrameSuffix(const std::wstring& text) {
    if (text.empty()) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= L'0' && text[i] <= L'9';
        if (!digit && !(i == 0 && text[i] == L'-')) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::wstring GetWakeCacheFolder(const std::wstring& cacheDir, const std::wstring& sceneCacheFolder,
                                const std::wstring& tempCacheFolder) {
    std::wstring folder = !cacheDir.empty()           ? cacheDir
                          : !sceneCacheFolder.empty() ? sceneCacheFolder
                                                      : tempCacheFolder + L"Default";
    // back() needs a non-empty string. The choice above ensures one, since its last branch holds
    // at least "Default".
    if (!IsSeparator(folder.back())) {
        folder += L'\\';
    }
    return folder;
}

std::wstring GetWakeCachePrefix(const std::wstring& sanitizedCacheName,
                                const std::wstring& sanitizedNodeName) {
    if (!sanitizedCacheName.empty()) {
        return sanitizedCacheName;
    }
    return (sanitizedNodeName.empty() ? std::wstring(L"QK_Ocean") : sanitizedNodeName) + L"_wake";
}

std::wstring MakeWakeCachePath(const std::wstring& folder, const std::wstring& prefix, int frame,
                               int boatIndex) {
    std::wstring path = folder + prefix;
    if (boatIndex > 0) {
        path += L"_b" + std::to_wstring(boatIndex + 1);
    }
    wchar_t framePart[32];
    // The width is a minimum: frame 12 gives "_0012", -5 gives "_-005" and 123456 keeps its six
    // digits. The longest int takes 11 characters, so the part needs at most 20 with its
    // terminator.
    std::swprintf(framePart, sizeof framePart / sizeof framePart[0], L"_%04d.qkwake", frame);
    return path + framePart;
}

bool SplitWakeCachePath(const std::wstring& file, std::wstring& folder, std::wstring& prefix) {
    folder.clear();
    prefix.clear();
    const size_t separator = file.find_last_of(L"\\/");
    std::wstring name = separator == std::wstring::npos ? file : file.substr(separator + 1);
    if (separator != std::wstring::npos) {
        folder = file.substr(0, separator);
        // A file directly under a root such as "\a_0001.qkwake" leaves an empty folder here, and
        // the split then returns false.
        while (!folder.empty() && IsSeparator(folder.back())) {
            folder.pop_back();
        }
    }
    const size_t dot = name.find_last_of(L'.');
    if (dot != std::wstring::npos && EqualsIgnoringCase(name.substr(dot), L".qkwake")) {
        name.resize(dot);
    }
    // Only the last part is tested: "Harbour_wake_b2_0012" becomes "Harbour_wake_b2", so a boat
    // suffix stays in the prefix.
    const size_t underscore = name.find_last_of(L'_');
    if (underscore != std::wstring::npos && IsFrameSuffix(name.substr(underscore + 1))) {
        name.resize(underscore);
    }
    prefix = name;
    return !folder.empty() && !prefix.empty();
}

}  // namespace df
