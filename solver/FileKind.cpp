#include "solver/FileKind.h"

#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <cerrno>
#endif

namespace df {

#if defined(_WIN32)

FileKind KindOfOpenFile(NativeFile file) {
    switch (GetFileType(file)) {
        case FILE_TYPE_DISK: {
            BY_HANDLE_FILE_INFORMATION information{};
            if (!GetFileInformationByHandle(file, &information)) {
                return FileKind::kOther;
            }
            return (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                       ? FileKind::kFolder
                       : FileKind::kRegularFile;
        }
        case FILE_TYPE_CHAR:
            return FileKind::kDevice;
        case FILE_TYPE_PIPE:
            return FileKind::kPipe;
        default:
            return FileKind::kOther;
    }
}

FileKind KindOf(const FilePath& path) {
    if (path.Empty()) {
        return FileKind::kNothing;
    }
    // Opened for no access at all: that only names the entry, so neither a
    // pipe nor a console is waited on. A reserved name (NUL, CON, COM1, ...)
    // opens its device in any folder and is found to be one here. Backup
    // semantics let a folder be opened too.
    HANDLE handle = CreateFileW(path.Native().c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_CANT_RESOLVE_FILENAME) {
            return FileKind::kLinkLoop;
        }
        // The link itself is there (a reparse point), what it names is not.
        const DWORD attributes = GetFileAttributesW(path.Native().c_str());
        return attributes != INVALID_FILE_ATTRIBUTES &&
                       (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
                   ? FileKind::kLinkToNothing
                   : FileKind::kNothing;
    }
    const FileKind kind = KindOfOpenFile(handle);
    CloseHandle(handle);
    return kind;
}

bool IsReadOnlyFile(const FilePath& path) {
    if (path.Empty()) {
        return false;
    }
    // Of the file a link leads to, as the write through the link would meet it.
    const FilePath file = WriteTargetOf(path);
    const DWORD attributes =
        file.Empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(file.Native().c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
           (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

#else

namespace {

FileKind KindOfMode(mode_t mode) {
    if (S_ISREG(mode)) {
        return FileKind::kRegularFile;
    }
    if (S_ISDIR(mode)) {
        return FileKind::kFolder;
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return FileKind::kDevice;
    }
    if (S_ISFIFO(mode)) {
        return FileKind::kPipe;
    }
    if (S_ISSOCK(mode)) {
        return FileKind::kSocket;
    }
    return FileKind::kOther;
}

}  // namespace

FileKind KindOfOpenFile(NativeFile file) {
    struct stat status {};
    if (::fstat(file, &status) != 0) {
        return FileKind::kOther;
    }
    return KindOfMode(status.st_mode);
}

FileKind KindOf(const FilePath& path) {
    struct stat status {};
    if (path.Empty()) {
        return FileKind::kNothing;
    }
    if (::stat(path.Native().c_str(), &status) != 0) {
        if (errno == ELOOP) {
            return FileKind::kLinkLoop;
        }
        // The entry itself is there, and is a link: what it names is not.
        struct stat entry {};
        const bool link = ::lstat(path.Native().c_str(), &entry) == 0 && S_ISLNK(entry.st_mode);
        return link ? FileKind::kLinkToNothing : FileKind::kNothing;
    }
    return KindOfMode(status.st_mode);
}

bool IsReadOnlyFile(const FilePath& path) {
    struct stat status {};
    if (path.Empty() || ::stat(path.Native().c_str(), &status) != 0) {
        return false;
    }
    // No write bit for anyone is what Windows' attribute is: the owner, even
    // an administrator, must take it off before the file may change. Whether
    // this user may write the file otherwise is the folder's and the system's
    // to say when the write comes.
    return S_ISREG(status.st_mode) && (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

#endif

std::string NameOfKind(FileKind kind) {
    switch (kind) {
        case FileKind::kNothing:
            return "nothing";
        case FileKind::kRegularFile:
            return "a file";
        case FileKind::kFolder:
            return "a folder";
        case FileKind::kDevice:
            return "a device";
        case FileKind::kPipe:
            return "a named pipe";
        case FileKind::kSocket:
            return "a socket";
        case FileKind::kLinkToNothing:
            return "a link that leads nowhere";
        case FileKind::kLinkLoop:
            return "a loop of links";
        case FileKind::kOther:
            break;
    }
    return "no regular file";
}

FilePath WriteTargetOf(const FilePath& path) {
    if (path.Empty()) {
        return path;
    }
    std::error_code error;
    const std::filesystem::file_status entry =
        std::filesystem::symlink_status(path.Native(), error);
    if (error || !std::filesystem::is_symlink(entry)) {
        return path;
    }
    // The link's target through every link on the way; fails for a target
    // that is not there and for a loop.
    std::filesystem::path target = std::filesystem::canonical(path.Native(), error);
    if (error) {
        return FilePath();
    }
    return FilePath(std::move(target));
}

std::string WhyNotAFile(FileKind kind) {
    if (MayHoldAFile(kind)) {
        return {};
    }
    return "is " + NameOfKind(kind) + ", not a file";
}

}  // namespace df
