#pragma once

// A file that replaces its target only once every byte is on disk: written
// under a temporary name, flushed to the device, renamed over the target,
// and the rename itself flushed, so a crash or power cut at any moment
// leaves either the previous copy or the new one. What differs between
// systems (POSIX fsync of the file and its folder; Windows FlushFileBuffers
// and a write-through MoveFileEx) lives in DurableFile.cpp alone.

#include <cstddef>
#include <filesystem>

namespace df {

class DurableFile {
public:
    DurableFile() = default;
    DurableFile(const DurableFile&) = delete;
    DurableFile& operator=(const DurableFile&) = delete;
    // Removes the temporary file unless it was committed.
    ~DurableFile();

    // Creates (or truncates) the temporary file.
    bool Open(const std::filesystem::path& temporary);
    // Appends bytes; once a write fails the file stays failed.
    void Write(const void* data, std::size_t bytes);
    bool Good() const { return open_ && good_; }
    // Flushes, closes and renames the temporary file over `target`; false
    // (and the temporary file removed) when any step failed.
    bool CommitAs(const std::filesystem::path& target);
    // Closes and removes the temporary file.
    void Discard();

private:
    bool Flush();
    void Close();

    std::filesystem::path temporary_;
#if defined(_WIN32)
    void* handle_ = nullptr;
#else
    int descriptor_ = -1;
#endif
    bool open_ = false;
    bool good_ = false;
};

}  // namespace df
