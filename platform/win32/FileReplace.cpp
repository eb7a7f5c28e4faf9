#include "platform/win32/FileReplace.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/win32/FileApi.h"
#include "platform/win32/FilePath.h"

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

// A name beside the target that no other write of this process or of another
// one picks at the same time: the process id and a counter, both of fixed width.
df::FilePath StagingPathBeside(const df::FilePath& target) {
    static std::atomic<std::uint32_t> counter{0};
    char digits[24];
    std::snprintf(digits, sizeof digits, "%010u%010u", static_cast<unsigned>(GetCurrentProcessId()),
                  static_cast<unsigned>(counter.fetch_add(1)));
    return target.WithSuffix(std::string(".~") + digits + ".tmp");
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

bool WriteFileReplacing(std::wstring_view target,
                        const std::function<bool(const df::FilePath& staging)>& write) {
    bool written = false;
    df::FilePath staging;
    try {
        staging = StagingPathBeside(FileSystemPath(target));
        written = write(staging) && ReplaceFileRetrying(WindowsPathText(staging), target);
    } catch (...) {
        // A throwing write is a failed one; the cleanup below still runs.
        written = false;
    }
    if (!written && !staging.Empty()) {
        std::error_code ignored;
        std::filesystem::remove(staging.Native(), ignored);
    }
    return written;
}
