#include "platform/win32/FileReplace.h"

#include <string>

#include "platform/win32/FileApi.h"

namespace {

// Waits between attempts; they add up to kReplaceRetryWindowMs. A reader
// holds a frame for the few milliseconds of one read, so the first retries
// come quickly.
constexpr DWORD kRetryWaitsMs[] = {10, 20, 40, 80, 160};

constexpr unsigned TotalWaitMs() {
    unsigned total = 0;
    for (DWORD wait : kRetryWaitsMs)
        total += wait;
    return total;
}
static_assert(TotalWaitMs() == kReplaceRetryWindowMs);

bool HeldOpen(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
           error == ERROR_LOCK_VIOLATION;
}

}  // namespace

bool ReplaceFileRetrying(std::wstring_view source, std::wstring_view target) {
    const std::wstring from(source);
    const std::wstring to(target);
    constexpr DWORD kFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    for (DWORD wait : kRetryWaitsMs) {
        if (MoveFileExW(from.c_str(), to.c_str(), kFlags))
            return true;
        if (!HeldOpen(GetLastError()))
            return false;
        Sleep(wait);
    }
    return MoveFileExW(from.c_str(), to.c_str(), kFlags) != FALSE;
}
