#include "solver/DurableFile.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "solver/InputFile.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace df {

namespace {

DurableFaultCheck& FaultCheck() {
    static DurableFaultCheck check;
    return check;
}

bool Faulted(DurableStep step, const FilePath& target) {
    const DurableFaultCheck& check = FaultCheck();
    return check && check(step, target);
}

// A name beside the target, unique to this write, that no file pattern of the
// plug-in matches (it ends in ".tmp").
FilePath TemporaryBeside(const FilePath& target) {
    static std::atomic<uint64_t> writeCounter{0};
    const uint64_t unique =
        writeCounter.fetch_add(1) ^
        (uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) << 16) ^
        uint64_t(std::hash<std::thread::id>{}(std::this_thread::get_id()));
    return target.WithSuffix(".~" + std::to_string(unique) + ".tmp");
}

// The temporary files of this process's writes in progress, which the stale
// file sweep of another write to the same folder must leave alone.
struct WritesInProgress {
    std::mutex mutex;
    std::set<std::filesystem::path> temporaries;
};

WritesInProgress& InProgress() {
    static WritesInProgress writes;
    return writes;
}

void MarkInProgress(const FilePath& temporary, bool inProgress) {
    std::lock_guard<std::mutex> lock(InProgress().mutex);
    if (inProgress) {
        InProgress().temporaries.insert(temporary.Native());
    } else {
        InProgress().temporaries.erase(temporary.Native());
    }
}

// A temporary file untouched for this long belongs to no live write: another
// process writing to the same folder (a second session, a remesh) keeps its
// file fresh while it writes, and a frame takes seconds, not minutes.
constexpr std::chrono::minutes kAbandonedAfter{10};

// Removes the temporary files an interrupted write (a crash, a power cut)
// left in `folder`: only names of the temporary pattern, never another file,
// never the file of a write still in progress here, and never one written to
// recently, which may be another process's write in progress.
void RemoveStaleTemporaries(const std::filesystem::path& folder) {
    const auto abandonedBefore = std::filesystem::file_time_type::clock::now() - kAbandonedAfter;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder.empty() ? "." : folder, error);
    if (error) {
        return;
    }
    std::vector<std::filesystem::path> stale;
    for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        if (error) {
            break;
        }
        const std::filesystem::path name = entries->path().filename();
        if (!IsDurableTemporaryName(name) || !entries->is_regular_file(error)) {
            continue;
        }
        const auto written = entries->last_write_time(error);
        if (!error && written < abandonedBefore) {
            // Spelled as the temporary names of this process's writes are (the
            // target's folder, which is empty for a bare name, and the name),
            // so a write in progress here is recognised.
            stale.push_back(folder / name);
        }
    }
    std::lock_guard<std::mutex> lock(InProgress().mutex);
    for (const std::filesystem::path& path : stale) {
        if (InProgress().temporaries.count(path) == 0) {
            std::filesystem::remove(path, error);
        }
    }
}

#if !defined(_WIN32)
// Flushes a folder's entries (the rename) to disk. Some file systems cannot
// flush a folder; the file itself is on disk by then, so that is no failure.
void FlushFolder(const std::filesystem::path& folder) {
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

void SetDurableFaultCheck(DurableFaultCheck check) {
    FaultCheck() = std::move(check);
}

bool IsDurableTemporaryName(const std::filesystem::path& fileName) {
    // The native characters (wide on Windows), which never need converting.
    using Char = std::filesystem::path::value_type;
    const std::filesystem::path::string_type name = fileName.filename().native();
    const Char suffix[] = {Char('.'), Char('t'), Char('m'), Char('p')};
    const size_t suffixSize = std::size(suffix);
    if (name.size() <= suffixSize ||
        !std::equal(std::begin(suffix), std::end(suffix), name.end() - suffixSize)) {
        return false;
    }
    const size_t digitsEnd = name.size() - suffixSize;
    size_t digitsBegin = digitsEnd;
    while (digitsBegin > 0 && name[digitsBegin - 1] >= Char('0') &&
           name[digitsBegin - 1] <= Char('9')) {
        --digitsBegin;
    }
    // "<target>.~<digits>.tmp" with a target name before it.
    return digitsBegin < digitsEnd && digitsBegin >= 3 && name[digitsBegin - 1] == Char('~') &&
           name[digitsBegin - 2] == Char('.');
}

DurableFile::~DurableFile() {
    Discard();
}

bool DurableFile::Open(const FilePath& target) {
    Discard();
    if (target.Empty()) {
        return false;
    }
    target_ = target;
    try {
        RemoveStaleTemporaries(target.Native().parent_path());
        temporary_ = TemporaryBeside(target);
        // Last: once marked, the mark is removed with the temporary file.
        MarkInProgress(temporary_, true);
    } catch (...) {
        // Out of memory for a name or a mark: nothing was created or marked.
        temporary_ = FilePath();
        return false;
    }
    const std::filesystem::path folder = target.Native().parent_path();
    for (int attempt = 0; attempt < 2 && !open_; ++attempt) {
        if (attempt == 1 && !folder.empty()) {
            std::error_code ignored;
            std::filesystem::create_directories(folder, ignored);
        }
#if defined(_WIN32)
        handle_ = CreateFileW(temporary_.Native().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle_ == INVALID_HANDLE_VALUE) {
            handle_ = nullptr;
            continue;
        }
#else
        descriptor_ =
            ::open(temporary_.Native().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (descriptor_ < 0) {
            continue;
        }
#endif
        open_ = good_ = true;
    }
    if (!open_) {
        Discard();
    }
    return open_;
}

void DurableFile::Write(const void* data, std::size_t bytes) {
    if (good_ && bytes > 0 && Faulted(DurableStep::kWrite, target_)) {
        good_ = false;
    }
    const char* next = static_cast<const char*>(data);
    while (good_ && bytes > 0) {
#if defined(_WIN32)
        const DWORD chunk = DWORD(bytes > (1u << 30) ? (1u << 30) : bytes);
        DWORD written = 0;
        if (!WriteFile(handle_, next, chunk, &written, nullptr) || written == 0) {
            good_ = false;
            return;
        }
#else
        const ssize_t written = ::write(descriptor_, next, bytes);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            good_ = false;
            return;
        }
#endif
        next += written;
        bytes -= std::size_t(written);
    }
}

bool DurableFile::Flush() {
    if (Faulted(DurableStep::kFlush, target_)) {
        return false;
    }
#if defined(_WIN32)
    return FlushFileBuffers(handle_) != 0;
#elif defined(__linux__)
    // The data and the size; other metadata (times) need not wait.
    return ::fdatasync(descriptor_) == 0;
#else
    return ::fsync(descriptor_) == 0;
#endif
}

void DurableFile::Close() {
#if defined(_WIN32)
    if (handle_ != nullptr) {
        CloseHandle(handle_);
        handle_ = nullptr;
    }
#else
    if (descriptor_ >= 0) {
        ::close(descriptor_);
        descriptor_ = -1;
    }
#endif
    open_ = false;
}

bool DurableFile::Commit() {
    if (!Good() || !Flush()) {
        Discard();
        return false;
    }
    Close();
    if (Faulted(DurableStep::kRename, target_)) {
        Discard();
        return false;
    }
#if defined(_WIN32)
    // Write-through: the call returns once the new name is on disk.
    if (!MoveFileExW(temporary_.Native().c_str(), target_.Native().c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        Discard();
        return false;
    }
#else
    std::error_code renameError;
    std::filesystem::rename(temporary_.Native(), target_.Native(), renameError);
    if (renameError) {
        Discard();
        return false;
    }
    FlushFolder(target_.Native().parent_path());
#endif
    MarkInProgress(temporary_, false);
    temporary_ = FilePath();
    return true;
}

void DurableFile::Discard() {
    Close();
    good_ = false;
    if (!temporary_.Empty()) {
        std::error_code ignored;
        std::filesystem::remove(temporary_.Native(), ignored);
        MarkInProgress(temporary_, false);
        temporary_ = FilePath();
    }
}

bool WriteFileDurably(const FilePath& target, std::string_view bytes) {
    DurableFile file;
    if (!file.Open(target)) {
        return false;
    }
    file.Write(bytes.data(), bytes.size());
    return file.Commit();
}

bool CopyFileDurably(const FilePath& from, const FilePath& to) {
    try {
        InputFile input(from);
        DurableFile output;
        if (!input.IsOpen() || !output.Open(to)) {
            return false;
        }
        // A piece at a time: cache frames run to gigabytes.
        std::vector<char> piece(size_t(1) << 20);
        while (input.Remaining() > 0 && output.Good()) {
            const uint64_t bytes = std::min<uint64_t>(input.Remaining(), piece.size());
            if (!input.Read(piece.data(), bytes)) {
                return false;
            }
            output.Write(piece.data(), size_t(bytes));
        }
        return output.Commit();
    } catch (...) {
        // Out of memory for the piece: the output was discarded.
        return false;
    }
}

}  // namespace df
