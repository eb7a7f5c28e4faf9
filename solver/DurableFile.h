#pragma once

// A file that replaces its target only once every byte is on disk: written
// under a temporary name beside the target, flushed to the device, renamed
// over the target, and the rename itself flushed, so a failed write, a full
// disk, a crash or a power cut at any moment leaves either the previous copy
// or the new one, never half a file. Every writer that replaces a file a user
// may already have goes through it. Only a regular file is ever replaced: a
// target that is a folder, a named pipe or a device (FileKind.h) is refused
// before anything is created. A target that is a symbolic link is written
// through: the file the link leads to gets the new content and the link
// stays (a link that leads nowhere or into a loop is refused). What differs
// between systems (POSIX fsync of the file and its folder; Windows
// FlushFileBuffers and a write-through MoveFileEx) lives in DurableFile.cpp
// alone.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

#include "solver/FilePath.h"

namespace df {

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
    // the target is there and is no regular file.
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

private:
    bool Flush();
    void Close();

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

// The whole of `bytes` as the new content of `target`, through a DurableFile.
bool WriteFileDurably(const FilePath& target, std::string_view bytes);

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
// call and, with all but certainty, from every other process's.
FilePath TemporaryPathBeside(const FilePath& target);

// Whether a file name is, in full, one that TemporaryPathBeside gives;
// readers of a folder never take such a file for one of theirs.
bool IsDurableTemporaryName(const std::filesystem::path& fileName);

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
