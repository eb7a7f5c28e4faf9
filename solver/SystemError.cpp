#include "solver/SystemError.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace df {

namespace {

// A sentence of the system ("Read-only file system", "Access is denied.\r\n")
// as a part of ours: its first letter small unless it starts a word in
// capitals ("I/O"), no full stop and no line break at its end.
std::string AsMessagePart(std::string text) {
    while (!text.empty() && (text.back() == '.' || text.back() == '\r' || text.back() == '\n' ||
                             text.back() == ' ')) {
        text.pop_back();
    }
    const auto upper = [](char c) { return std::isupper(static_cast<unsigned char>(c)) != 0; };
    if (!text.empty() && upper(text[0]) && (text.size() == 1 || !upper(text[1]))) {
        text[0] = char(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text;
}

#if !defined(_WIN32)
// The two strerror_r of the C libraries: the GNU one gives its own text, the
// POSIX one fills the buffer.
[[maybe_unused]] const char* ErrorTextOf(const char* text, const char*) {
    return text;
}
[[maybe_unused]] const char* ErrorTextOf(int failed, const char* buffer) {
    return failed == 0 ? buffer : "";
}
#endif

}  // namespace

SystemError SystemError::Last() {
#if defined(_WIN32)
    return SystemError(int(GetLastError()));
#else
    return SystemError(errno);
#endif
}

SystemError SystemError::DiskFull() {
#if defined(_WIN32)
    return SystemError(ERROR_DISK_FULL);
#else
    return SystemError(ENOSPC);
#endif
}

std::string SystemError::Text() const {
    if (code_ == 0) {
        return {};
    }
    std::string text;
#if defined(_WIN32)
    wchar_t* message = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, DWORD(code_), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    if (length > 0 && message != nullptr) {
        const int bytes =
            WideCharToMultiByte(CP_UTF8, 0, message, int(length), nullptr, 0, nullptr, nullptr);
        if (bytes > 0) {
            text.resize(size_t(bytes));
            WideCharToMultiByte(CP_UTF8, 0, message, int(length), text.data(), bytes, nullptr,
                                nullptr);
        }
    }
    if (message != nullptr) {
        LocalFree(message);
    }
#else
    char buffer[256] = {};
    text = ErrorTextOf(strerror_r(code_, buffer, sizeof buffer), buffer);
#endif
    if (text.empty()) {
        return "system error " + std::to_string(code_);
    }
    return AsMessagePart(std::move(text));
}

}  // namespace df
