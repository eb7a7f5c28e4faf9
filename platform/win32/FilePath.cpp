#include "platform/win32/FilePath.h"

#include <cwctype>

#include "platform/win32/Text.h"

std::filesystem::path FileSystemPath(std::wstring_view windowsPath) {
    std::wstring text(windowsPath);
    for (wchar_t& c : text) {
        if (c == L'\\')
            c = L'/';
    }
    return std::filesystem::path(win32host::WideToUtf8(text));
}

std::wstring WideFileName(const std::filesystem::path& name) {
    return win32host::Utf8ToWide(name.string());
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
