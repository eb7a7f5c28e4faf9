/*
 * Wraps the standard file system calls so that an ordinary failure comes back as false, no stamp
 * or a shorter list. The functions share no state and can be called in any order, each asking the
 * system afresh. An answer can therefore be out of date by the time a caller acts on it. Tests of
 * a path follow links, except where a link must be told from its target.
 */
#include "solver/FileOperations.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <filesystem>
#include <system_error>

#include "solver/InputFile.h"
#include "solver/SystemError.h"

namespace df {

namespace fs = std::filesystem;

bool IsFolder(const FilePath& path) {
    std::error_code error;
    return !path.Empty() && fs::is_directory(path.Native(), error);
}

bool IsRegularFile(const FilePath& path) {
    std::error_code error;
    return !path.Empty() && fs::is_regular_file(path.Native(), error);
}

bool EntryExists(const FilePath& path) {
    std::error_code error;
    // The status is the link's own, so a link that leads nowhere still counts. A lookup that
    // fails, say for lack of rights, counts as no entry.
    return !path.Empty() && fs::exists(fs::symlink_status(path.Native(), error));
}

std::optional<FileStamp> FileStampOf(const FilePath& path) {
    if (path.Empty()) {
        return std::nullopt;
    }
#if defined(_WIN32)
    std::error_code error;
    if (!fs::is_regular_file(path.Native(), error)) {
        return std::nullopt;
    }
    const uintmax_t size = fs::file_size(path.Native(), error);
    if (error) {
        return std::nullopt;
    }
    const fs::file_time_type written = fs::last_write_time(path.Native(), error);
    if (error) {
        return std::nullopt;
    }
    return FileStamp{uint64_t(size), int64_t(written.time_since_epoch().count())};
#else
    // One query for all three: readers ask before every use of what they keep.
    struct stat status {};
    if (::stat(path.Native().c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    // Seconds and nanoseconds become one count: 5 s and 20 ns give 5000000020. Widening before the
    // product avoids overflow where the seconds are 32-bit.
    return FileStamp{uint64_t(status.st_size),
                     int64_t(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec};
#endif
}

bool CreateFolders(const FilePath& folder, std::string* why) {
    if (folder.Empty()) {
        return false;
    }
    std::error_code error;
    fs::create_directories(folder.Native(), error);
    // The outcome decides, not the error: a folder that exists by now is a success whoever made
    // it.
    if (IsFolder(folder)) {
        return true;
    }
    if (why != nullptr) {
        // The library's code is the system's own (errno, or GetLastError).
        *why = error ? SystemError(error.value()).Text() : "it is no folder";
    }
    return false;
}

bool RemoveFile(const FilePath& path, std::string* why) {
    std::error_code error;
    // Removing a missing entry returns false without an error, so `why` stays untouched. A link is
    // removed itself, not its target.
    const bool removed = !path.Empty() && fs::remove(path.Native(), error) && !error;
    if (!removed && error && why != nullptr) {
        *why = SystemError(error.value()).Text();
    }
    return removed;
}

bool RemoveEmptyFolder(const FilePath& folder) {
    std::error_code error;
    // Without this test a link or a plain file would be removed too.
    if (folder.Empty() || !fs::is_directory(fs::symlink_status(folder.Native(), error))) {
        return false;
    }
    return fs::remove(folder.Native(), error) && !error;
}

bool RenameFile(const FilePath& from, const FilePath& to) {
    if (from.Empty() || to.Empty()) {
        return false;
    }
    std::error_code error;
    fs::rename(from.Native(), to.Native(), error);
    return !error;
}

std::vector<FolderEntry> ListFolder(const FilePath& folder) {
    std::vector<FolderEntry> entries;
    if (folder.Empty()) {
        return entries;
    }
    try {
        std::error_code error;
        for (fs::directory_iterator it(folder.Native(), error), end; !error && it != end;
             it.increment(error)) {
            // Kept apart from the loop's error: an entry of unreadable type is listed as not
            // regular, and the listing goes on.
            std::error_code typeError;
            // A name as the folder gives it, so a path of the folder's own.
            entries.push_back(FolderEntry{FilePath(folder.Native() / it->path().filename()),
                                          it->is_regular_file(typeError)});
        }
    } catch (...) {
        // Out of memory for the list: what was seen so far.
    }
    return entries;
}

bool ReadWholeFile(const FilePath& path, uint64_t maxBytes, std::string& bytes) {
    bytes.clear();
    try {
        InputFile input(path);
        // Checked before the resize, so an oversized file costs no memory; exactly `maxBytes` is
        // accepted.
        if (!input.IsOpen() || input.Length() > maxBytes) {
            return false;
        }
        bytes.resize(size_t(input.Length()));
        // After a failed read `bytes` keeps its new length, so only the result tells whether the
        // content counts.
        return input.Read(bytes.data(), input.Length());
    } catch (...) {
        return false;
    }
}

}  // namespace df
