#include "simulator/FileReplacing.h"

#include "platform/win32/FileReplace.h"
#include "simulator/PluginFilePath.h"
#include "solver/DurableFile.h"
#include "solver/FileKind.h"
#include "solver/FileOperations.h"

bool WriteFileReplacing(std::wstring_view target,
                        const std::function<bool(const df::FilePath& staging)>& write) {
    bool written = false;
    df::FilePath staging;
    try {
        // A link is written through: the file it leads to is replaced and
        // the link stays.
        const df::FilePath targetPath = df::WriteTargetOf(FileSystemPath(target));
        if (targetPath.Empty() || !df::MayHoldAFile(df::KindOf(targetPath)))
            return false;
        df::RemoveAbandonedTemporaries(targetPath.Parent());
        staging = df::TemporaryPathBeside(targetPath);
        written = write(staging) &&
                  ReplaceFileRetrying(WindowsPathText(staging), WindowsPathText(targetPath));
    } catch (...) {
        // A throwing write is a failed one; the cleanup below still runs.
        written = false;
    }
    if (!written && !staging.Empty())
        df::RemoveFile(staging);
    return written;
}

size_t ReplacingWriteNameGrowth() {
    // The temporary pattern adds the same to any name.
    const df::FilePath sample = FileSystemPath(L"x");
    const size_t once = df::TemporaryPathBeside(sample).Native().filename().string().size() - 1;
    return 2 * once;
}
