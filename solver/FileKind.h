#pragma once

// What stands at a path, found without opening it. Readers open only a
// regular file and writers replace only a regular file (or make a new one):
// opening a named pipe for reading waits until some other program writes to
// it, a device may never end, and a file renamed over either of them or over
// a folder destroys something that was never ours. Everything else is
// refused at once, and the refusal names what is there. What differs on
// Windows (its devices, such as NUL or CON, which stand in every folder, and
// its pipes) is asked of the system in FileKind.cpp alone.

#include <string>

#include "solver/FilePath.h"

namespace df {

enum class FileKind {
    kNothing,      // no entry, or one that cannot be looked at
    kRegularFile,  // a file, or a link to one
    kFolder,
    kDevice,
    kPipe,
    kSocket,
    kLinkToNothing,  // a symbolic link whose target is not there
    kLinkLoop,       // links that lead back to themselves
    kOther,
};

// Follows links; never opens the entry for reading or writing, so it never
// waits.
FileKind KindOf(const FilePath& path);

// Where a write aimed at `path` lands: the file a symbolic link leads to
// (through every link on the way), so that the link stays and its target
// gets the new content; `path` itself when it is no link. No file when it is
// a link that leads nowhere or into a loop: writing there would replace the
// link with a file of its own.
FilePath WriteTargetOf(const FilePath& path);

// An open file of the system: a Windows handle, or a POSIX descriptor.
#if defined(_WIN32)
using NativeFile = void*;
#else
using NativeFile = int;
#endif
// The kind of what an open file is: a reader that looked before it opened
// asks again of what it opened, in case the entry was swapped meanwhile.
FileKind KindOfOpenFile(NativeFile file);

// Whether a reader may open what stands at `path` and a writer may replace
// it: a regular file, or nothing yet.
inline bool MayHoldAFile(FileKind kind) {
    return kind == FileKind::kNothing || kind == FileKind::kRegularFile;
}

// Whether the file at `path` (through links) is read-only: Windows' read-only
// attribute, or here a file that no one has the right to write (chmod a-w).
// Windows refuses to replace or remove such a file, and so does the plug-in
// on every system: a user who made a file read-only meant it to stay.
bool IsReadOnlyFile(const FilePath& path);

// What a path of this kind is, for messages: "a named pipe", "a folder".
std::string NameOfKind(FileKind kind);

// Why a path of this kind is no file, for a message that names the path
// before it: "is a named pipe, not a file". Empty for nothing and for a
// regular file.
std::string WhyNotAFile(FileKind kind);

}  // namespace df
