#include "solver/FileKind.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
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
        return FileKind::kNothing;
    }
    const FileKind kind = KindOfOpenFile(handle);
    CloseHandle(handle);
    return kind;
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
    if (path.Empty() || ::stat(path.Native().c_str(), &status) != 0) {
        return FileKind::kNothing;
    }
    return KindOfMode(status.st_mode);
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
        case FileKind::kOther:
            break;
    }
    return "no regular file";
}

std::string WhyNotAFile(FileKind kind) {
    if (MayHoldAFile(kind)) {
        return {};
    }
    return "is " + NameOfKind(kind) + ", not a file";
}

}  // namespace df
