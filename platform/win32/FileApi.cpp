// Open files with share modes and the Windows replace rule, over POSIX files.
// A file is known by its device and inode, so a hold follows the file and
// not its name: once another file has been moved over the name, the old
// file's holders no longer stand in the way.

#include "platform/win32/FileApi.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <list>
#include <mutex>
#include <thread>

#include "platform/win32/FilePath.h"
#include "platform/win32/HostControl.h"

namespace {

thread_local DWORD gLastError = ERROR_SUCCESS;

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// One open handle of this process, or one hold of another program.
struct OpenFile {
    FileIdentity identity;
    DWORD access = 0;
    DWORD shareMode = 0;
    int descriptor = -1;        // handles only
    bool timed = false;         // a hold that ends by itself
    ULONGLONG releaseAtMs = 0;  // timed holds only
};

struct OpenFileTable {
    std::mutex mutex;
    std::list<OpenFile> files;  // stable addresses: a handle points at its entry
};

OpenFileTable& Table() {
    static OpenFileTable* table = new OpenFileTable();
    return *table;
}

bool IdentityOf(LPCWSTR path, FileIdentity& identity, bool* regularFile = nullptr) {
    struct stat status {};
    if (path == nullptr || ::stat(NativePathOfWindowsText(path).c_str(), &status) != 0)
        return false;
    identity = {status.st_dev, status.st_ino};
    if (regularFile != nullptr)
        *regularFile = S_ISREG(status.st_mode);
    return true;
}

DWORD ErrorOfErrno(int error) {
    switch (error) {
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        default:
            return ERROR_ACCESS_DENIED;
    }
}

// The share bits an access needs from every other opener.
DWORD SharingNeededFor(DWORD access) {
    DWORD needed = 0;
    if (access & GENERIC_READ)
        needed |= FILE_SHARE_READ;
    if (access & GENERIC_WRITE)
        needed |= FILE_SHARE_WRITE;
    if (access & DELETE)
        needed |= FILE_SHARE_DELETE;
    return needed;
}

// Forgets the timed holds whose time has come. Caller holds the table lock.
void DropEndedHoldsLocked(OpenFileTable& table) {
    const ULONGLONG now = win32host::ClockMilliseconds();
    table.files.remove_if([now](const OpenFile& f) { return f.timed && f.releaseAtMs <= now; });
}

// Whether something holds the file open in a way that forbids `access`.
bool AccessRefusedLocked(OpenFileTable& table, const FileIdentity& identity, DWORD access) {
    const DWORD needed = SharingNeededFor(access);
    return std::any_of(table.files.begin(), table.files.end(), [&](const OpenFile& f) {
        return f.identity == identity && (f.shareMode & needed) != needed;
    });
}

// Whether `shareMode` forbids what an open handle of the file already does.
bool ShareRefusedLocked(OpenFileTable& table, const FileIdentity& identity, DWORD shareMode) {
    return std::any_of(table.files.begin(), table.files.end(), [&](const OpenFile& f) {
        const DWORD needed = SharingNeededFor(f.access);
        return f.identity == identity && (shareMode & needed) != needed;
    });
}

BOOL Fail(DWORD error) {
    gLastError = error;
    return FALSE;
}

// A failure that Windows' own rules make, not the file system below: the
// system's last error as this platform reads it (errno, SystemError::Last)
// says the same, as GetLastError does on Windows.
BOOL Refuse(DWORD error) {
    switch (error) {
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            errno = EBUSY;
            break;
        case ERROR_ALREADY_EXISTS:
            errno = EEXIST;
            break;
        case ERROR_ACCESS_DENIED:
            errno = EACCES;
            break;
        default:
            errno = EINVAL;
    }
    return Fail(error);
}

// Windows' read-only attribute: here a file that no one may write.
bool IsReadOnly(LPCWSTR path) {
    struct stat status {};
    return ::stat(NativePathOfWindowsText(path).c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

void FlushFolderOf(const std::filesystem::path& file) {
    const std::filesystem::path folder = file.parent_path();
    const int descriptor =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return;
    ::fsync(descriptor);
    ::close(descriptor);
}

}  // namespace

DWORD GetLastError() {
    return gLastError;
}

void SetLastError(DWORD error) {
    gLastError = error;
}

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD shareMode, void*, DWORD disposition, DWORD,
                   HANDLE) {
    if (disposition != OPEN_EXISTING || (access & (GENERIC_READ | GENERIC_WRITE)) == 0) {
        gLastError = ERROR_INVALID_PARAMETER;
        return INVALID_HANDLE_VALUE;
    }
    OpenFileTable& table = Table();
    std::lock_guard lock(table.mutex);
    FileIdentity identity;
    if (!IdentityOf(path, identity)) {
        gLastError = ErrorOfErrno(errno);
        return INVALID_HANDLE_VALUE;
    }
    DropEndedHoldsLocked(table);
    if (AccessRefusedLocked(table, identity, access) ||
        ShareRefusedLocked(table, identity, shareMode)) {
        gLastError = ERROR_SHARING_VIOLATION;
        return INVALID_HANDLE_VALUE;
    }
    // Never waiting: Windows opens a pipe or a device at once or fails.
    const int flags = ((access & GENERIC_WRITE) ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC;
    const int descriptor = ::open(NativePathOfWindowsText(path).c_str(), flags);
    if (descriptor < 0) {
        gLastError = ErrorOfErrno(errno);
        return INVALID_HANDLE_VALUE;
    }
    table.files.push_back(OpenFile{identity, access, shareMode, descriptor});
    gLastError = ERROR_SUCCESS;
    return &table.files.back();
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead, void*) {
    if (bytesRead != nullptr)
        *bytesRead = 0;
    if (file == nullptr || file == INVALID_HANDLE_VALUE)
        return Fail(ERROR_INVALID_HANDLE);
    const int descriptor = static_cast<OpenFile*>(file)->descriptor;
    ssize_t read = 0;
    do {
        read = ::read(descriptor, buffer, bytesToRead);
    } while (read < 0 && errno == EINTR);
    if (read < 0)
        return Fail(ERROR_ACCESS_DENIED);
    if (bytesRead != nullptr)
        *bytesRead = static_cast<DWORD>(read);
    return TRUE;
}

BOOL CloseHandle(HANDLE object) {
    OpenFileTable& table = Table();
    std::lock_guard lock(table.mutex);
    auto it = std::find_if(table.files.begin(), table.files.end(),
                           [object](const OpenFile& f) { return &f == object && !f.timed; });
    if (it == table.files.end())
        return Fail(ERROR_INVALID_HANDLE);
    ::close(it->descriptor);
    table.files.erase(it);
    return TRUE;
}

BOOL MoveFileExW(LPCWSTR existing, LPCWSTR newName, DWORD flags) {
    if (existing == nullptr || newName == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    OpenFileTable& table = Table();
    // The checks and the rename are one step for every opener of this process.
    std::lock_guard lock(table.mutex);
    FileIdentity source;
    if (!IdentityOf(existing, source))
        return Fail(ErrorOfErrno(errno));
    DropEndedHoldsLocked(table);
    if (AccessRefusedLocked(table, source, DELETE))
        return Refuse(ERROR_SHARING_VIOLATION);
    FileIdentity target;
    bool targetIsFile = false;
    if (IdentityOf(newName, target, &targetIsFile)) {
        if ((flags & MOVEFILE_REPLACE_EXISTING) == 0)
            return Refuse(ERROR_ALREADY_EXISTS);
        // Windows replaces only a file, and not a read-only one: a folder, a
        // device or a read-only file refuses the move.
        if (!targetIsFile || IsReadOnly(newName))
            return Refuse(ERROR_ACCESS_DENIED);
        if (AccessRefusedLocked(table, target, DELETE))
            return Refuse(ERROR_ACCESS_DENIED);
    }
    const std::filesystem::path to = NativePathOfWindowsText(newName);
    if (::rename(NativePathOfWindowsText(existing).c_str(), to.c_str()) != 0)
        return Fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED);
    if (flags & MOVEFILE_WRITE_THROUGH)
        FlushFolderOf(to);
    gLastError = ERROR_SUCCESS;
    return TRUE;
}

BOOL DeleteFileW(LPCWSTR path) {
    OpenFileTable& table = Table();
    std::lock_guard lock(table.mutex);
    FileIdentity identity;
    if (!IdentityOf(path, identity))
        return Fail(ErrorOfErrno(errno));
    DropEndedHoldsLocked(table);
    if (AccessRefusedLocked(table, identity, DELETE))
        return Refuse(ERROR_SHARING_VIOLATION);
    if (::unlink(NativePathOfWindowsText(path).c_str()) != 0)
        return Fail(ErrorOfErrno(errno));
    gLastError = ERROR_SUCCESS;
    return TRUE;
}

void Sleep(DWORD milliseconds) {
    if (win32host::IsManualClock()) {
        win32host::AdvanceClock(milliseconds);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

namespace win32host {

void HoldFileOpenUntil(std::wstring_view path, DWORD shareMode, ULONGLONG releaseAtMs) {
    const std::wstring text(path);
    OpenFileTable& table = Table();
    std::lock_guard lock(table.mutex);
    FileIdentity identity;
    if (!IdentityOf(text.c_str(), identity))
        return;
    OpenFile hold{identity, GENERIC_READ, shareMode};
    hold.timed = true;
    hold.releaseAtMs = releaseAtMs;
    table.files.push_back(hold);
}

void ReleaseFileHolds() {
    OpenFileTable& table = Table();
    std::lock_guard lock(table.mutex);
    table.files.remove_if([](const OpenFile& f) { return f.timed; });
}

}  // namespace win32host
