#pragma once

// A file that replaces its target only once every byte is on disk: written
// under a temporary name beside the target, flushed to the device, renamed
// over the target, and the rename itself flushed, so a failed write, a full
// disk, a crash or a power cut at any moment leaves either the previous copy
// or the new one, never half a file. Every writer that replaces a file a user
// may already have goes through it. Only a regular file is ever replaced: a
// target that is a folder, a named pipe or a device (FileKind.h) is refused
// before anything is created, and so is a read-only file, as Windows refuses
// it. A failed write says why (FailureText): what stands at the target, or
// the system's own words for the step that failed. A target that is a symbolic link is written
// through: the file the link leads to gets the new content and the link
// stays (a link that leads nowhere or into a loop is refused). What differs
// between systems (POSIX fsync of the file and its folder; Windows
// FlushFileBuffers and a write-through MoveFileEx) lives in DurableFile.cpp
// alone.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

#include <string>

#include "solver/FilePath.h"

namespace df {

// Why a durable write may not replace what stands at `target`, for a message
// that names the target before it: "is a named pipe, not a file", "is a
// link that leads nowhere", "is read-only"; empty for nothing and for a
// regular file that may be replaced. Every writer that replaces a file asks
// this one rule.
std::string WhyNotReplaceable(const FilePath& target);

// What committing a file does with a file already standing at its target.
enum class AtTarget {
    kReplace,  // the new file takes its place
    kKeep,     // the commit fails and the file there stays
};

class DurableFile {
public:
    DurableFile() = default;
    DurableFile(const DurableFile&) = delete;
    DurableFile& operator=(const DurableFile&) = delete;
    // Removes the temporary file unless it was committed.
    ~DurableFile();

    // Creates a new temporary file beside `target` (TemporaryPathBeside),
    // making the target's folder first when it is missing; for a link, beside
    // the file it leads to (WriteTargetOf). False, with nothing created, when
    // the target may not be replaced (WhyNotReplaceable) or the system
    // refuses the new file.
    bool Open(const FilePath& target);
    // Appends bytes; once a write fails the file stays failed.
    void Write(const void* data, std::size_t bytes);
    bool Good() const { return open_ && good_; }
    // Flushes and closes the temporary file and renames it over the target;
    // false, with the temporary file removed and the target as it was, when
    // any step failed or the target has meanwhile become something other
    // than a regular file. With AtTarget::kKeep the rename never replaces:
    // anything standing at the target (however late it came) fails it.
    bool Commit(AtTarget atTarget = AtTarget::kReplace);
    // Closes and removes the temporary file.
    void Discard();
    // Why the last Open, Write or Commit failed, for a message that names the
    // target before a colon: "it is read-only", "no space left on device",
    // "file name too long"; empty while nothing failed.
    const std::string& FailureText() const { return failure_; }

private:
    bool Flush();
    void Close();
    // Keeps the first reason of a failure: a later step fails because of it.
    void NoteFailure(std::string why);

    std::string failure_;
    FilePath target_;
    FilePath temporary_;
#if defined(_WIN32)
    void* handle_ = nullptr;
#else
    int descriptor_ = -1;
#endif
    bool open_ = false;
    bool good_ = false;
};

// The whole of `bytes` as the new content of `target`, through a DurableFile;
// on failure `why` (when given) gets its FailureText.
bool WriteFileDurably(const FilePath& target, std::string_view bytes, std::string* why = nullptr);

// A copy of `from` at `to`, through a DurableFile: a copy that fails half way
// leaves nothing at `to` (or what was there before).
bool CopyFileDurably(const FilePath& from, const FilePath& to,
                     AtTarget atTarget = AtTarget::kReplace);

// How PlaceFile put a file at its new path.
enum class Placed { kNot, kRenamed, kCopied };
// Puts the file `from` at `to`, where nothing may stand: renamed when both
// lie on one volume, else copied through a DurableFile with `from` left
// where it is, for the caller to remove once everything it moves has
// arrived (or to keep, should it undo the move). Neither ever replaces: a
// file that appears at `to` at any moment before the rename fails the move
// and stays as it is. kNot leaves both paths as they were.
[[nodiscard]] Placed PlaceFile(const FilePath& from, const FilePath& to);

// The name of a new temporary file beside `target`: "<target>.~ondrix-"
// followed by 16 small hexadecimal digits and ".tmp", different for every
// call and, with all but certainty, from every other process's. When that
// name would be longer than the target's folder allows (a target name of
// more than 226 characters where names hold 255), the target's name is left
// out: ".~ondrix-<16 digits>.tmp", so every name the folder takes can be
// written.
FilePath TemporaryPathBeside(const FilePath& target);

// Whether a file name is, in full, one that TemporaryPathBeside gives, in
// either form; readers of a folder never take such a file for one of theirs.
bool IsDurableTemporaryName(const std::filesystem::path& fileName);

// Whether a new file can be made in the folder of `target`: a temporary file
// of ours is created beside it and removed at once. False, with the system's
// reason in `why`, when the folder will not take it (a read-only file
// system, a folder the user may not write). What stands at `target` is not
// looked at.
bool FolderTakesNewFiles(const FilePath& target, std::string& why);

// Removes from `folder` the temporary files an interrupted write (a crash, a
// power cut) left there: only regular files whose names are of our own
// pattern, in full, untouched for ten minutes (another process's write keeps
// its file fresh), and never the file of a write still in progress in this
// process. Only the writers of the folders that the plug-in owns (its caches,
// wakes and presets) call it; a folder that a user's scene or picture is
// saved to is never swept.
void RemoveAbandonedTemporaries(const FilePath& folder);

// The steps of a durable write that reach the disk.
enum class DurableStep { kWrite, kFlush, kRename };

// A seam for tests: before each step of every durable write, and before
// PlaceFile renames a file to its target, the check is asked, and a step it
// answers true for fails as a full or failing disk would make it fail. Set it only while no write
// runs; an empty check (the default) fails nothing.
using DurableFaultCheck = std::function<bool(DurableStep step, const FilePath& target)>;
void SetDurableFaultCheck(DurableFaultCheck check);

}  // namespace df
