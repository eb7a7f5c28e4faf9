#pragma once

// A file opened for reading that knows its length, so every section of a
// file format is checked against the bytes that are really there before
// anything is sized for it. Only a regular file is opened: a folder, a named
// pipe or a device at the path is refused at once, without waiting for a
// writer that may never come (FileKind.h), and Kind() says what was found.
// Others may open, replace or remove the file while it is open. Once a read
// or skip fails the input stays failed until ClearError, and its position is
// then the end of the file (as after a short read).

#include <cstdint>

#include "solver/FileKind.h"
#include "solver/FilePath.h"

namespace df {

class InputFile {
public:
    explicit InputFile(const FilePath& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool IsOpen() const { return open_; }
    // What stands at the path: a regular file once open; what was refused
    // (a folder, a pipe, a device); nothing when there is no entry.
    FileKind Kind() const { return kind_; }
    bool Good() const { return good_; }
    void ClearError() { good_ = true; }

    uint64_t Length() const { return length_; }
    uint64_t Remaining() const { return length_ - position_; }
    // Whether `bytes` more bytes are there to read; false once failed.
    bool Has(uint64_t bytes) const { return good_ && bytes <= Remaining(); }

    bool Read(void* destination, uint64_t bytes);
    bool Skip(uint64_t bytes);

private:
    void Fail();

#if defined(_WIN32)
    NativeFile file_ = nullptr;
#else
    NativeFile file_ = -1;
#endif
    FileKind kind_ = FileKind::kNothing;
    uint64_t length_ = 0;
    uint64_t position_ = 0;
    bool open_ = false;
    bool good_ = false;
};

}  // namespace df
