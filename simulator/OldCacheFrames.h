#pragma once
// What becomes of the files an earlier run left in the range a new run
// writes, for the simulation run's cache frames and the wake run's frames
// alike. Nothing goes at a run's start: each new frame replaces the old one
// of its number only once it is durably on disk. When the run ends, the old
// frames it did not replace go if it finished or the user stopped it (so the
// cache never holds two runs), and stay if it failed (a full disk, a solver
// that failed: an old frame is worth more than none) or never handed over
// its first frame. Only our own files are removed: a named pipe, a device, a
// socket, a folder or a link to one of them at a frame path stays as it is,
// and so does a read-only file, as Windows keeps one.

#include <map>
#include <set>
#include <string>
#include <vector>

// How a run that writes a range of frames ended.
enum class RunEnd {
    kFinished,  // it reached its end frame, every frame written
    kStopped,   // the user stopped it, or something that ends it as a stop does
    kFailed,    // frames could not be written, or their simulation failed
    kRefused,   // it ended before its first frame was handed over
};

// One file of the range a run was to write.
struct RangeFile {
    int frame = 0;
    std::wstring path;  // a Windows path text, as the run names its files
};

// Frames by why something happened to their files: "permission denied".
using FramesByReason = std::map<std::wstring, std::vector<int>>;

// The files of `range` whose earlier copy goes now that the run ended as
// `end`, having durably written the paths in `written`: after a finished or
// stopped run every file it did not write (those it wrote replaced their old
// copy already); after a failed or refused one none.
std::vector<RangeFile> OldFilesThatGo(RunEnd end, const std::vector<RangeFile>& range,
                                      const std::set<std::wstring>& written);

// Removes the files OldFilesThatGo names and, after a failed run, returns
// the frames that still hold an earlier run's file (any of its files, for a
// wake frame's boats), in increasing order; empty after any other end. Each path of the range where
// something not ours stands is named in the log as left alone: `notWritten` are those the writers
// met (a "\"...\" is a named pipe, not a file" each), whose `item` ("frame", "wake frame") was
// therefore not written. A file of ours that could not be removed is named in the log with why.
std::vector<int> SettleOldFrames(RunEnd end, const std::vector<RangeFile>& range,
                                 const std::set<std::wstring>& written,
                                 const std::vector<std::wstring>& notWritten, const wchar_t* item);

// Removes the cache file at `path` when it is one of ours: a regular file,
// or a link to one (the link goes, the file it names stays). True when it
// was removed. Anything else there stays as it is and is named in the log.
// A file of ours that stays (read-only, or the system refused) says why in
// `why` when given ("it is read-only", "permission denied"); nothing there,
// or something not ours, leaves `why` empty.
bool RemoveCacheFile(const std::wstring& path, std::wstring* why = nullptr);

// Removes every file of `range` that is ours (RemoveCacheFile); returns
// those that stayed, each frame once, in increasing order per reason, and
// counts in `removed` (when given) the files that went.
FramesByReason RemoveRangeFiles(const std::vector<RangeFile>& range, int* removed = nullptr);
// One warning per reason: "Ondrix: frames 0-3 of the cache \"D:\...\" stayed:
// permission denied." with `item` ("frame") and `where` ("the cache
// \"D:\...\"").
void LogFramesThatStayed(const FramesByReason& stayed, const wchar_t* item,
                         const std::wstring& where);

// Why a frame could not be written at `path` when the reason is what stands
// there ("\"...\" is a named pipe, not a file"); empty for a regular file or
// nothing.
std::wstring WhyNotOurFile(const std::wstring& path);

// Frame numbers in increasing order as a user reads them: "3", "3-5, 9".
std::wstring FrameListText(const std::vector<int>& frames);
// The same after the item, one or more of them: "frame 3", "frames 3-5, 9",
// "wake frames 0-12".
std::wstring FramesText(const wchar_t* item, const std::vector<int>& frames);
