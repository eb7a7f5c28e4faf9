#include "solver/DurableFile.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "solver/FileKind.h"
#include "solver/InputFile.h"
#include "solver/SystemError.h"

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

// The part of a temporary name that is ours alone: "<target>.~ondrix-"
// followed by 16 small hexadecimal digits and ".tmp". Only a name of exactly
// this form is ever taken for one of ours and swept.
constexpr std::string_view kTemporaryMark = ".~ondrix-";
constexpr std::string_view kTemporaryEnd = ".tmp";
constexpr size_t kTemporaryDigits = 16;

// A number of this process that no other process is likely to share, so two
// processes writing beside the same target pick different names.
uint64_t ProcessSeed() {
    try {
        std::random_device device;
        return (uint64_t(device()) << 32) ^ uint64_t(device());
    } catch (...) {
        return uint64_t(std::chrono::system_clock::now().time_since_epoch().count());
    }
}

// Spreads consecutive numbers over all 64 bits (splitmix64).
uint64_t Spread(uint64_t value) {
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ull;
    value = (value ^ (value >> 27)) * 0x94d049bb133111ebull;
    return value ^ (value >> 31);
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

// The longest file name the folder takes, in the units its file system
// counts (bytes here, UTF-16 characters on Windows); 255, what nearly every
// file system allows, when the system does not say.
size_t LongestNameIn(const std::filesystem::path& folder) {
    constexpr size_t kUsualLongest = 255;
#if defined(_WIN32)
    wchar_t volume[MAX_PATH + 1] = {};
    DWORD longest = 0;
    const std::wstring where = folder.empty() ? std::wstring(L".") : folder.native();
    if (GetVolumePathNameW(where.c_str(), volume, MAX_PATH + 1) &&
        GetVolumeInformationW(volume, nullptr, 0, nullptr, &longest, nullptr, nullptr, 0) &&
        longest > 0) {
        return size_t(longest);
    }
#else
    const long longest = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    if (longest > 0) {
        return size_t(longest);
    }
#endif
    return kUsualLongest;
}

// A new file of ours at `path`, which nothing may have yet. When the system
// refuses it, its reason goes to `why`, and `taken` says whether it was only
// that another file has the name.
#if defined(_WIN32)
HANDLE CreateNewFile(const FilePath& path, std::string& why, bool& taken) {
    HANDLE handle = CreateFileW(path.Native().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const SystemError error = SystemError::Last();
        taken = error.Code() == ERROR_FILE_EXISTS || error.Code() == ERROR_ALREADY_EXISTS;
        why = error.Text();
        return nullptr;
    }
    return handle;
}
#else
int CreateNewFile(const FilePath& path, std::string& why, bool& taken) {
    const int descriptor =
        ::open(path.Native().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (descriptor < 0) {
        const SystemError error = SystemError::Last();
        taken = error.Code() == EEXIST;
        why = error.Text();
    }
    return descriptor;
}
#endif

// Gives the file `from` the name `to` unless something already has it: the
// check and the rename are one step, so a file that appears there meanwhile
// is never replaced. Across volumes it fails, as a rename does.
// The system's reason goes to `error` when it fails.
bool RenameWithoutReplacing(const FilePath& from, const FilePath& to, SystemError& error) {
#if defined(_WIN32)
    // Without MOVEFILE_REPLACE_EXISTING an existing target fails the move.
    if (MoveFileExW(from.Native().c_str(), to.Native().c_str(), MOVEFILE_WRITE_THROUGH) != 0) {
        return true;
    }
    error = SystemError::Last();
    return false;
#else
#if defined(__linux__)
    if (::renameat2(AT_FDCWD, from.Native().c_str(), AT_FDCWD, to.Native().c_str(),
                    RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        error = SystemError::Last();
        return false;
    }
#endif
    // A file system without that rename: a second name, made only where none
    // is, and then the first one goes.
    if (::link(from.Native().c_str(), to.Native().c_str()) != 0) {
        error = SystemError::Last();
        return false;
    }
    ::unlink(from.Native().c_str());
    return true;
#endif
}

// Gives the file `from` the name `to`, replacing a file that has it; the
// system's reason goes to `error` when it fails.
bool RenameReplacing(const FilePath& from, const FilePath& to, SystemError& error) {
#if defined(_WIN32)
    // Write-through: the call returns once the new name is on disk.
    if (MoveFileExW(from.Native().c_str(), to.Native().c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
        return true;
    }
    error = SystemError::Last();
    return false;
#else
    if (::rename(from.Native().c_str(), to.Native().c_str()) == 0) {
        return true;
    }
    error = SystemError::Last();
    return false;
#endif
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

std::string WhyNotReplaceable(const FilePath& target) {
    // Renaming over a pipe, a device or a folder would destroy what is there.
    const std::string notAFile = WhyNotAFile(KindOf(target));
    if (!notAFile.empty()) {
        return notAFile;
    }
    return IsReadOnlyFile(target) ? "is read-only" : std::string();
}

FilePath TemporaryPathBeside(const FilePath& target) {
    static const uint64_t seed = ProcessSeed();
    static std::atomic<uint64_t> counter{0};
    char digits[kTemporaryDigits + 1];
    std::snprintf(digits, sizeof digits, "%016llx",
                  static_cast<unsigned long long>(Spread(seed + counter.fetch_add(1))));
    const std::string tail = std::string(kTemporaryMark) + digits + std::string(kTemporaryEnd);
    // Counted as the folder counts: in the native characters of the name.
    const std::filesystem::path& native = target.Native();
    const size_t longForm = native.filename().native().size() + tail.size();
    if (longForm <= LongestNameIn(native.parent_path())) {
        return target.WithSuffix(tail);
    }
    return target.Beside(tail);
}

bool IsDurableTemporaryName(const std::filesystem::path& fileName) {
    // The native characters (wide on Windows); the mark is plain ASCII.
    using Char = std::filesystem::path::value_type;
    const std::filesystem::path::string_type name = fileName.filename().native();
    const size_t tail = kTemporaryMark.size() + kTemporaryDigits + kTemporaryEnd.size();
    if (name.size() < tail) {
        return false;  // the short form is the tail alone
    }
    const size_t mark = name.size() - tail;
    const size_t digits = mark + kTemporaryMark.size();
    auto spells = [&name](size_t at, std::string_view text) {
        return std::equal(text.begin(), text.end(), name.begin() + std::ptrdiff_t(at),
                          [](char want, Char c) { return c == Char(want); });
    };
    auto isDigit = [](Char c) {
        return (c >= Char('0') && c <= Char('9')) || (c >= Char('a') && c <= Char('f'));
    };
    return spells(mark, kTemporaryMark) &&
           std::all_of(name.begin() + std::ptrdiff_t(digits),
                       name.begin() + std::ptrdiff_t(digits + kTemporaryDigits), isDigit) &&
           spells(digits + kTemporaryDigits, kTemporaryEnd);
}

void RemoveAbandonedTemporaries(const FilePath& folder) {
    const std::filesystem::path where = folder.Native();
    const auto abandonedBefore = std::filesystem::file_time_type::clock::now() - kAbandonedAfter;
    try {
        std::error_code error;
        std::filesystem::directory_iterator entries(where.empty() ? "." : where, error);
        if (error) {
            return;
        }
        std::vector<std::filesystem::path> stale;
        for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
            if (error) {
                break;
            }
            const std::filesystem::path name = entries->path().filename();
            // The entry itself, not what a link leads to: a link is never ours.
            if (!IsDurableTemporaryName(name) || !entries->is_regular_file(error) ||
                entries->is_symlink(error)) {
                continue;
            }
            const auto written = entries->last_write_time(error);
            if (!error && written < abandonedBefore) {
                // Spelled as the temporary names of this process's writes are
                // (the target's folder, which is empty for a bare name, and
                // the name), so a write in progress here is recognised.
                stale.push_back(where / name);
            }
        }
        std::lock_guard<std::mutex> lock(InProgress().mutex);
        for (const std::filesystem::path& path : stale) {
            if (InProgress().temporaries.count(path) == 0) {
                std::filesystem::remove(path, error);
            }
        }
    } catch (...) {
        // Out of memory for the list: what was not removed waits for the next sweep.
    }
}

bool FolderTakesNewFiles(const FilePath& target, std::string& why) {
    why.clear();
    try {
        bool taken = true;
        // Another name when one is taken, as a write tries.
        for (int attempt = 0; attempt < 4 && taken; ++attempt) {
            const FilePath probe = TemporaryPathBeside(target);
            if (probe.Empty()) {
                why = "no file can be named there";
                return false;
            }
            MarkInProgress(probe, true);
            taken = false;
            const auto file = CreateNewFile(probe, why, taken);
#if defined(_WIN32)
            const bool made = file != nullptr;
            if (made) {
                CloseHandle(file);
            }
#else
            const bool made = file >= 0;
            if (made) {
                ::close(file);
            }
#endif
            if (made) {
                std::error_code ignored;
                std::filesystem::remove(probe.Native(), ignored);
            }
            MarkInProgress(probe, false);
            if (made) {
                return true;
            }
        }
        return false;
    } catch (...) {
        // Out of memory for the name or the mark: nothing was created.
        why = "out of memory";
        return false;
    }
}

DurableFile::~DurableFile() {
    Discard();
}

void DurableFile::NoteFailure(std::string why) {
    if (failure_.empty()) {
        failure_ = std::move(why);
    }
}

bool DurableFile::Open(const FilePath& target) {
    Discard();
    failure_.clear();
    // Refused before anything is made: no folder, no temporary file. A link
    // is written through, so the temporary file goes beside what it names.
    const FilePath written = WriteTargetOf(target);
    const std::string refusal =
        written.Empty() ? WhyNotAFile(KindOf(target)) : WhyNotReplaceable(written);
    if (written.Empty() || !refusal.empty()) {
        NoteFailure(refusal.empty() ? "it cannot be named" : "it " + refusal);
        return false;
    }
    target_ = written;
    const std::filesystem::path folder = target_.Native().parent_path();
    // A few names: one that some other file already holds is never opened.
    for (int attempt = 0; attempt < 4 && !open_; ++attempt) {
        try {
            temporary_ = TemporaryPathBeside(target_);
            // Last: once marked, the mark is removed with the temporary file.
            MarkInProgress(temporary_, true);
        } catch (...) {
            // Out of memory for a name or a mark: nothing was created or marked.
            temporary_ = FilePath();
            NoteFailure("out of memory");
            return false;
        }
        if (attempt == 1 && !folder.empty()) {
            std::error_code ignored;
            std::filesystem::create_directories(folder, ignored);
        }
        std::string why;
        bool taken = false;
#if defined(_WIN32)
        handle_ = CreateNewFile(temporary_, why, taken);
        open_ = good_ = handle_ != nullptr;
#else
        descriptor_ = CreateNewFile(temporary_, why, taken);
        open_ = good_ = descriptor_ >= 0;
#endif
        if (!open_) {
            // A name another file holds is worth another try, and so is a
            // missing folder, made before the second; any other refusal is
            // the folder's own, and is what is said.
            failure_ = why;
            // Nothing was created under this name: forget it, do not remove it.
            MarkInProgress(temporary_, false);
            temporary_ = FilePath();
            if (!taken && attempt >= 1) {
                break;
            }
        }
    }
    if (open_) {
        failure_.clear();
    }
    return open_;
}

void DurableFile::Write(const void* data, std::size_t bytes) {
    if (good_ && bytes > 0 && Faulted(DurableStep::kWrite, target_)) {
        good_ = false;
        NoteFailure(SystemError::DiskFull().Text());
    }
    const char* next = static_cast<const char*>(data);
    while (good_ && bytes > 0) {
#if defined(_WIN32)
        const DWORD chunk = DWORD(bytes > (1u << 30) ? (1u << 30) : bytes);
        DWORD written = 0;
        if (!WriteFile(handle_, next, chunk, &written, nullptr) || written == 0) {
            NoteFailure(SystemError::Last().Text());
            good_ = false;
            return;
        }
#else
        const ssize_t written = ::write(descriptor_, next, bytes);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            // A write that takes nothing and names no error is a full disk.
            NoteFailure(written < 0 ? SystemError::Last().Text() : SystemError::DiskFull().Text());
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
        NoteFailure(SystemError::DiskFull().Text());
        return false;
    }
#if defined(_WIN32)
    const bool flushed = FlushFileBuffers(handle_) != 0;
#elif defined(__linux__)
    // The data and the size; other metadata (times) need not wait.
    const bool flushed = ::fdatasync(descriptor_) == 0;
#else
    const bool flushed = ::fsync(descriptor_) == 0;
#endif
    if (!flushed) {
        NoteFailure(SystemError::Last().Text());
    }
    return flushed;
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

bool DurableFile::Commit(AtTarget atTarget) {
    if (!open_) {
        NoteFailure("it was not opened");
    }
    if (!Good() || !Flush()) {
        Discard();
        return false;
    }
    Close();
    // Asked again at the last moment: something put at the target meanwhile
    // is no more ours to replace than it was at the start.
    if (Faulted(DurableStep::kRename, target_)) {
        NoteFailure(SystemError::DiskFull().Text());
        Discard();
        return false;
    }
    if (const std::string refusal = WhyNotReplaceable(target_); !refusal.empty()) {
        NoteFailure("it " + refusal);
        Discard();
        return false;
    }
    SystemError renameError;
    const bool renamed = atTarget == AtTarget::kKeep
                             ? RenameWithoutReplacing(temporary_, target_, renameError)
                             : RenameReplacing(temporary_, target_, renameError);
    if (!renamed) {
        NoteFailure(renameError.Text());
        Discard();
        return false;
    }
#if !defined(_WIN32)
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

bool WriteFileDurably(const FilePath& target, std::string_view bytes, std::string* why) {
    DurableFile file;
    bool written = file.Open(target);
    if (written) {
        file.Write(bytes.data(), bytes.size());
        written = file.Commit();
    }
    if (!written && why != nullptr) {
        *why = file.FailureText();
    }
    return written;
}

Placed PlaceFile(const FilePath& from, const FilePath& to) {
    if (from.Empty() || to.Empty() || KindOf(to) != FileKind::kNothing) {
        return Placed::kNot;
    }
    if (!Faulted(DurableStep::kRename, to)) {
        // Without copying: across volumes the rename fails and the copy below
        // runs. A file that took the name meanwhile fails both.
        SystemError ignored;
        if (RenameWithoutReplacing(from, to, ignored)) {
#if !defined(_WIN32)
            FlushFolder(to.Native().parent_path());
#endif
            return Placed::kRenamed;
        }
        if (KindOf(to) != FileKind::kNothing) {
            return Placed::kNot;
        }
    }
    return CopyFileDurably(from, to, AtTarget::kKeep) ? Placed::kCopied : Placed::kNot;
}

bool CopyFileDurably(const FilePath& from, const FilePath& to, AtTarget atTarget) {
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
        return output.Commit(atTarget);
    } catch (...) {
        // Out of memory for the piece: the output was discarded.
        return false;
    }
}

}  // namespace df
