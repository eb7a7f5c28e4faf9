/*
 * On Windows the text passes through unchanged; elsewhere each backslash becomes a slash and the
 * result is encoded as UTF-8.
 */
#include "simulator/PathText.h"

#include <algorithm>

#include "platform/win32/Text.h"

std::filesystem::path NativePath(const std::wstring& path) {
#ifdef _WIN32
    return std::filesystem::path(path);
#else
    std::wstring native = path;
    std::replace(native.begin(), native.end(), L'\\', L'/');
    return std::filesystem::path(win32host::WideToUtf8(native));
#endif
}
