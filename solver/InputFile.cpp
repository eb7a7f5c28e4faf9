#include "solver/InputFile.h"

#include <algorithm>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace df {

namespace {

// The most one system call reads; both systems take less than 2 GiB at once.
constexpr uint64_t kLargestRead = uint64_t(1) << 30;

#if defined(_WIN32)

NativeFile OpenForReading(const FilePath& path) {
    // Others may read, write, replace or remove the file meanwhile: a writer
    // replaces a frame that a viewport or renderer is reading.
    HANDLE handle = CreateFileW(path.Native().c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

bool IsOpenFile(NativeFile file) {
    return file != nullptr;
}

void CloseFile(NativeFile file) {
    CloseHandle(file);
}

bool LengthOf(NativeFile file, uint64_t& length) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size) || size.QuadPart < 0) {
        return false;
    }
    length = uint64_t(size.QuadPart);
    return true;
}

// Bytes read at `offset`; 0 at the end of the file, below 0 on an error.
int64_t ReadAt(NativeFile file, void* destination, uint64_t bytes, uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = DWORD(offset & 0xFFFFFFFFu);
    at.OffsetHigh = DWORD(offset >> 32);
    DWORD read = 0;
    if (!ReadFile(file, destination, DWORD(bytes), &read, &at)) {
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    }
    return int64_t(read);
}

#else

NativeFile OpenForReading(const FilePath& path) {
    // Not blocking: should a pipe have been put at the path since it was
    // looked at, the open returns at once instead of waiting for a writer.
    return ::open(path.Native().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

bool IsOpenFile(NativeFile file) {
    return file >= 0;
}

void CloseFile(NativeFile file) {
    ::close(file);
}

bool LengthOf(NativeFile file, uint64_t& length) {
    const off_t end = ::lseek(file, 0, SEEK_END);
    if (end < 0) {
        return false;
    }
    length = uint64_t(end);
    return true;
}

int64_t ReadAt(NativeFile file, void* destination, uint64_t bytes, uint64_t offset) {
    for (;;) {
        const ssize_t read = ::pread(file, destination, size_t(bytes), off_t(offset));
        if (read >= 0 || errno != EINTR) {
            return int64_t(read);
        }
    }
}

#endif

}  // namespace

InputFile::InputFile(const FilePath& path) {
    // Looked at before it is opened, so nothing but a regular file is ever
    // opened; and asked again once open, so nothing else is ever read.
    kind_ = KindOf(path);
    if (kind_ != FileKind::kRegularFile) {
        return;
    }
    const NativeFile file = OpenForReading(path);
    if (!IsOpenFile(file)) {
        return;
    }
    kind_ = KindOfOpenFile(file);
    if (kind_ != FileKind::kRegularFile || !LengthOf(file, length_)) {
        CloseFile(file);
        length_ = 0;
        return;
    }
    file_ = file;
    open_ = true;
    good_ = true;
}

InputFile::~InputFile() {
    if (open_) {
        CloseFile(file_);
    }
}

void InputFile::Fail() {
    good_ = false;
    position_ = length_;
}

bool InputFile::Read(void* destination, uint64_t bytes) {
    if (!Has(bytes)) {
        Fail();
        return false;
    }
    char* next = static_cast<char*>(destination);
    while (bytes > 0) {
        const int64_t read = ReadAt(file_, next, std::min(bytes, kLargestRead), position_);
        if (read <= 0) {
            // The file shrank under us: the same as a short file.
            Fail();
            return false;
        }
        next += read;
        bytes -= uint64_t(read);
        position_ += uint64_t(read);
    }
    return true;
}

bool InputFile::Skip(uint64_t bytes) {
    if (!Has(bytes)) {
        Fail();
        return false;
    }
    position_ += bytes;
    return true;
}

}  // namespace df
