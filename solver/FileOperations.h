#pragma once

// What the plug-in does with folders and files besides reading and writing
// them: test, stamp, make, list, move and remove, all on FilePath, so that
// none of it can be handed a path text that skipped the plug-in's
// conversion. None throws; a failure is an answer of false or nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "solver/FilePath.h"

namespace df {

// An existing folder (a link to one counts).
bool IsFolder(const FilePath& path);
// An existing regular file (a link to one counts).
bool IsRegularFile(const FilePath& path);
// Anything by that name, a link whether or not it leads anywhere.
bool EntryExists(const FilePath& path);

// What tells one content of a file from the next without reading it: its
// size and when it was last written. Whoever keeps what it made of a file
// compares stamps to know when to read the file again.
struct FileStamp {
    uint64_t size = 0;
    int64_t writeTime = 0;  // in the file system's own ticks
    bool operator==(const FileStamp&) const = default;
};
// The stamp of an existing regular file (a link to one counts); nothing for
// anything else.
std::optional<FileStamp> FileStampOf(const FilePath& path);

// Makes the folder and every missing folder above it; true when it is a
// folder afterwards, else the system's reason in `why` when given.
bool CreateFolders(const FilePath& folder, std::string* why = nullptr);
// Removes a file (or an empty folder); true when something was removed. When
// something stays, the system's reason goes to `why` when given; nothing
// there is no failure, and leaves it empty.
bool RemoveFile(const FilePath& path, std::string* why = nullptr);
// Removes the folder when it is empty and no link; true when it was removed.
bool RemoveEmptyFolder(const FilePath& folder);
// Renames `from` to `to`, replacing a file there; false across volumes.
bool RenameFile(const FilePath& from, const FilePath& to);

struct FolderEntry {
    FilePath path;
    bool regularFile = false;  // a regular file, or a link to one
};
// The entries directly in `folder`, in no fixed order. An error while
// listing ends the listing with what was seen.
std::vector<FolderEntry> ListFolder(const FilePath& folder);

// The whole file as bytes; false when it cannot be read or holds more than
// `maxBytes`.
bool ReadWholeFile(const FilePath& path, uint64_t maxBytes, std::string& bytes);

}  // namespace df
