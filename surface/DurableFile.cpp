/*
 * Carries out the write, flush and rename sequence twice, once on Windows handles and once on
 * POSIX descriptors, with Discard and the destructor shared. Open creates the temporary file,
 * Write adds to it and records a failure in good_, and CommitAs goes ahead only if no write
 * failed. A non-empty temporary_ marks a file that Discard still has to remove, which is why a
 * successful commit clears it.
 */
#include "surface/DurableFile.h"

#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace df {

namespace {

#if !defined(_WIN32)
// Flushes a folder's entries (the rename) to disk. Some file systems cannot
// flush a folder; the file itself is on disk by then, so that is no failure.
void FlushFolder(const std::filesystem::path& folder) {
    // A target without a folder part has an empty parent path, which stands for the current
    // folder.
    const int descriptor =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        return;
    }
    ::fsync(descriptor);
    ::close(descriptor);
}
#endif

}  // namespace

DurableFile::~DurableFile() {
    Discard();
}

#if defined(_WIN32)

bool DurableFile::Open(const std::filesystem::path& temporary) {
    Discard();
    temporary_ = temporary;
    handle_ = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
        // Close tests for null, so the failure value of CreateFileW must not stay in the handle.
        handle_ = nullptr;
        return false;
    }
    open_ = good_ = true;
    return true;
}

void DurableFile::Write(const void* data, std::size_t bytes) {
    const char* next = static_cast<const char*>(data);
    while (good_ && bytes > 0) {
        // WriteFile takes a 32-bit size, so larger blocks go out in steps of at most 1 GiB: 3 GiB
        // takes at least three calls.
        const DWORD chunk = DWORD(bytes > (1u << 30) ? (1u << 30) : bytes);
        DWORD written = 0;
        if (!WriteFile(handle_, next, chunk, &written, nullptr) || written == 0) {
            good_ = false;
            return;
        }
        next += written;
        bytes -= written;
    }
}

bool DurableFile::Flush() {
    return FlushFileBuffers(handle_) != 0;
}

void DurableFile::Close() {
    if (handle_ != nullptr) {
        CloseHandle(handle_);
        handle_ = nullptr;
    }
    open_ = false;
}

bool DurableFile::CommitAs(const std::filesystem::path& target) {
    if (!Good() || !Flush()) {
        Discard();
        return false;
    }
    // The handle was opened with a share mode of 0, so it must be closed before the file can be
    // renamed.
    Close();
    // Write-through: the call returns once the new name is on disk.
    if (!MoveFileExW(temporary_.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        Discard();
        return false;
    }
    temporary_.clear();
    return true;
}

#else

bool DurableFile::Open(const std::filesystem::path& temporary) {
    Discard();
    temporary_ = temporary;
    descriptor_ = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor_ < 0) {
        return false;
    }
    open_ = good_ = true;
    return true;
}

void DurableFile::Write(const void* data, std::size_t bytes) {
    const char* next = static_cast<const char*>(data);
    while (good_ && bytes > 0) {
        const ssize_t written = ::write(descriptor_, next, bytes);
        // A signal arrived before any byte was written, so the same call is simply made again.
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            good_ = false;
            return;
        }
        next += written;
        bytes -= std::size_t(written);
    }
}

bool DurableFile::Flush() {
#if defined(__linux__)
    // The data and the size; other metadata (times) need not wait.
    return ::fdatasync(descriptor_) == 0;
#else
    return ::fsync(descriptor_) == 0;
#endif
}

void DurableFile::Close() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
        descriptor_ = -1;
    }
    open_ = false;
}

bool DurableFile::CommitAs(const std::filesystem::path& target) {
    // The flush comes before the rename; otherwise a power cut could leave the target's name on
    // data that never reached the disk.
    if (!Good() || !Flush()) {
        Discard();
        return false;
    }
    Close();
    std::error_code renameError;
    std::filesystem::rename(temporary_, target, renameError);
    if (renameError) {
        Discard();
        return false;
    }
    temporary_.clear();
    FlushFolder(target.parent_path());
    return true;
}

#endif

void DurableFile::Discard() {
    // Closing comes first because Windows does not delete a file that is held open without
    // sharing.
    Close();
    good_ = false;
    if (!temporary_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(temporary_, ignored);
        temporary_.clear();
    }
}

}  // namespace df
