/*
 * Replaces a file in two steps: the caller's writer fills a temporary file beside the resolved
 * target, then that file is moved over it. Refusals, failed writes and exceptions all meet at one
 * cleanup, which removes the staged file and passes on the reason.
 */
#include "simulator/FileReplacing.h"

#include "platform/win32/FileReplace.h"
#include "platform/win32/Text.h"
#include "simulator/PluginFilePath.h"
#include "solver/DurableFile.h"
#include "solver/FileKind.h"
#include "solver/FileOperations.h"
#include "solver/SystemError.h"

bool WriteFileReplacing(std::wstring_view target, const StagedWrite& write, std::wstring* why) {
    bool written = false;
    std::string failure;
    df::FilePath staging;
    try {
        // A link is written through: the file it leads to is replaced and
        // the link stays.
        const df::FilePath targetPath = df::WriteTargetOf(FileSystemPath(target));
        const std::string refusal = targetPath.Empty()
                                        ? df::WhyNotAFile(df::KindOf(FileSystemPath(target)))
                                        : df::WhyNotReplaceable(targetPath);
        if (targetPath.Empty() || !refusal.empty()) {
            failure = refusal.empty() ? "it cannot be named" : "it " + refusal;
        } else {
            df::RemoveAbandonedTemporaries(targetPath.Parent());
            staging = df::TemporaryPathBeside(targetPath);
            written = write(staging, failure);
            // The replace is tried only after a successful write, so a partial copy never reaches
            // the target.
            if (written &&
                !ReplaceFileRetrying(WindowsPathText(staging), WindowsPathText(targetPath))) {
                // The system error is read before the cleanup, whose own file call could overwrite
                // it.
                failure = df::SystemError::Last().Text();
                written = false;
            }
        }
    } catch (...) {
        // A throwing write is a failed one; the cleanup below still runs.
        written = false;
        failure = "out of memory";
    }
    // After a refusal `staging` is still empty, so there is nothing to remove.
    if (!written && !staging.Empty())
        df::RemoveFile(staging);
    if (!written && why != nullptr)
        *why = win32host::Utf8ToWide(failure);
    return written;
}
