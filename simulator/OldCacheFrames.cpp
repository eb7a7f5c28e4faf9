/*
 * Decides which files of an earlier run leave the cache, removes them and reports those that stay.
 * SettleOldFrames drives the end of a run: it names the paths that hold something else, passes the
 * outdated files to RemoveRangeFiles and logs the refusals grouped by reason. Each removal goes
 * through RemoveCacheFile, which looks at what stands at the path before touching it. The text
 * functions at the end turn frame lists into the wording of the log.
 */
#include "simulator/OldCacheFrames.h"

#include "platform/win32/Text.h"
#include "simulator/ApplicationLog.h"
#include "simulator/PluginFilePath.h"
#include "solver/DurableFile.h"
#include "solver/FileKind.h"
#include "solver/FileOperations.h"
#include "solver/ShortText.h"

namespace {

// Returns an empty text when there is nothing to object to. The reason is widened character by
// character, which is correct only for ASCII.
std::wstring NotOurFileText(const std::wstring& path, df::FileKind kind) {
    const std::string why = df::WhyNotAFile(kind);  // plain ASCII
    return why.empty()
               ? std::wstring()
               : L"\"" + df::ShortText(path) + L"\" " + std::wstring(why.begin(), why.end());
}

void WarnLeftAlone(const std::wstring& what, const wchar_t* notWrittenItem) {
    if (notWrittenItem != nullptr)
        LogOndrix(SYSLOG_WARN, L"Ondrix: %s; it was left as it is and the %s was not written.",
                  what.c_str(), notWrittenItem);
    else
        LogOndrix(SYSLOG_WARN, L"Ondrix: %s; it was left as it is.", what.c_str());
}

}  // namespace

// Paths are compared as exact text, so `written` has to spell them just as `range` does; a path
// spelled differently would count as not written and its new file would go.
std::vector<RangeFile> OldFilesThatGo(RunEnd end, const std::vector<RangeFile>& range,
                                      const std::set<std::wstring>& written) {
    std::vector<RangeFile> going;
    if (end != RunEnd::kFinished && end != RunEnd::kStopped)
        return going;
    for (const RangeFile& file : range) {
        if (written.count(file.path) == 0)
            going.push_back(file);
    }
    return going;
}

std::vector<int> SettleOldFrames(RunEnd end, const std::vector<RangeFile>& range,
                                 const std::set<std::wstring>& written,
                                 const std::vector<std::wstring>& notWritten, const wchar_t* item) {
    for (const std::wstring& what : notWritten)
        WarnLeftAlone(what, item);
    // A path the writers found not ours failed its write and so the run,
    // whose old files all stay: none of them is named twice.
    LogFramesThatStayed(RemoveRangeFiles(OldFilesThatGo(end, range, written)), item, L"the cache");
    std::vector<int> kept;
    // Only a failed run reports kept frames; a refused one removes nothing either but returns an
    // empty list.
    if (end != RunEnd::kFailed)
        return kept;
    // A frame with several files is listed once, because its files stand next to each other in
    // `range`; this and the increasing order both depend on `range` being sorted by frame.
    for (const RangeFile& file : range) {
        if (written.count(file.path) == 0 &&
            df::KindOf(FileSystemPath(file.path)) == df::FileKind::kRegularFile &&
            (kept.empty() || kept.back() != file.frame))
            kept.push_back(file.frame);
    }
    return kept;
}

// A false result has two meanings, told apart by `why`: with text, one of our files could not be
// removed; left empty, nothing was there or something else stands there, which is logged here.
bool RemoveCacheFile(const std::wstring& path, std::wstring* why) {
    const df::FilePath file = FileSystemPath(path);
    const df::FileKind kind = df::KindOf(file);
    if (kind == df::FileKind::kRegularFile) {
        // The read-only rule of every write: Windows removes such a file no
        // more than it replaces it.
        std::string refused = df::WhyNotReplaceable(file);
        if (!refused.empty())
            refused = "it " + refused;
        else if (df::RemoveFile(file, &refused))
            return true;
        if (why != nullptr)
            *why = win32host::Utf8ToWide(refused);
        return false;
    }
    const std::wstring leftAlone = NotOurFileText(path, kind);
    if (!leftAlone.empty())
        WarnLeftAlone(leftAlone, nullptr);
    return false;
}

// Adds to `removed` without resetting it, so one counter can run over several calls.
FramesByReason RemoveRangeFiles(const std::vector<RangeFile>& range, int* removed) {
    FramesByReason stayed;
    for (const RangeFile& file : range) {
        std::wstring why;
        if (RemoveCacheFile(file.path, &why)) {
            if (removed != nullptr)
                ++*removed;
            continue;
        }
        // No reason means that there was no file of ours to remove, so the frame does not count as
        // one that stayed.
        if (why.empty())
            continue;
        std::vector<int>& frames = stayed[why];
        if (frames.empty() || frames.back() != file.frame)
            frames.push_back(file.frame);
    }
    return stayed;
}

void LogFramesThatStayed(const FramesByReason& stayed, const wchar_t* item,
                         const std::wstring& where) {
    for (const auto& [why, frames] : stayed)
        LogOndrix(SYSLOG_WARN, L"Ondrix: %s of %s stayed: %s.", FramesText(item, frames).c_str(),
                  where.c_str(), why.c_str());
}

std::wstring WhyNotOurFile(const std::wstring& path) {
    return NotOurFileText(path, df::KindOf(FileSystemPath(path)));
}

std::wstring FramesText(const wchar_t* item, const std::vector<int>& frames) {
    return std::wstring(item) + (frames.size() == 1 ? L" " : L"s ") + FrameListText(frames);
}

// Joins runs of consecutive numbers: for 3, 4, 5, 9 the inner loop moves `last` to the 5 and
// writes "3-5", then 9 stands alone, giving "3-5, 9". An empty list gives an empty text.
std::wstring FrameListText(const std::vector<int>& frames) {
    std::wstring text;
    for (size_t i = 0; i < frames.size();) {
        size_t last = i;
        while (last + 1 < frames.size() && frames[last + 1] == frames[last] + 1)
            ++last;
        text += (text.empty() ? L"" : L", ") + std::to_wstring(frames[i]);
        if (last > i)
            text += L"-" + std::to_wstring(frames[last]);
        i = last + 1;
    }
    return text;
}
