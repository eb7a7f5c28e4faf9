#include "simulator/FileReplacing.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/win32/FileReplace.h"
#include "platform/win32/Win32.h"
#include "simulator/PluginFilePath.h"
#include "solver/FileOperations.h"

namespace {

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

bool WriteFileReplacing(std::wstring_view target,
                        const std::function<bool(const df::FilePath& staging)>& write) {
    bool written = false;
    df::FilePath staging;
    try {
        const df::FilePath targetPath = FileSystemPath(target);
        if (targetPath.Empty())
            return false;
        staging = StagingPathBeside(targetPath);
        written = write(staging) && ReplaceFileRetrying(WindowsPathText(staging), target);
    } catch (...) {
        // A throwing write is a failed one; the cleanup below still runs.
        written = false;
    }
    if (!written && !staging.Empty())
        df::RemoveFile(staging);
    return written;
}
