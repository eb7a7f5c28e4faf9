// Message boxes, file dialogs, files, environment and process services.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <utility>

#include "platform/win32/FilePath.h"
#include "platform/win32/HostControl.h"
#include "platform/win32/Text.h"
#include "platform/win32/Win32.h"

namespace {

// Answers queued by a test and the logs of what was asked, kept for the whole process. Each access
// to a field is made with the mutex held. Answers leave the deques front first, and the Take
// functions empty the vectors.
struct ShellState {
    std::mutex mutex;
    std::deque<int> messageBoxAnswers;
    std::function<int(const win32host::MessageBoxRecord&)> answerer;
    std::vector<win32host::MessageBoxRecord> messageBoxes;
    std::deque<std::wstring> fileAnswers;
    std::vector<win32host::FileDialogRecord> fileDialogs;
    std::vector<std::wstring> shellOpens;
};

// The state is built on first use and never deleted, so a call made from a static destructor at
// exit still finds a live mutex.
ShellState& Shell() {
    static ShellState* state = new ShellState();
    return *state;
}

// The low four bits of the type pick the set. The order matters, because DefaultMessageBoxAnswer
// indexes into it, and the list is never empty: an unknown type gets the OK button alone.
std::vector<int> ButtonsOf(UINT type) {
    switch (type & 0xF) {
        case MB_OKCANCEL:
            return {IDOK, IDCANCEL};
        case MB_ABORTRETRYIGNORE:
            return {IDABORT, IDRETRY, IDIGNORE};
        case MB_YESNOCANCEL:
            return {IDYES, IDNO, IDCANCEL};
        case MB_YESNO:
            return {IDYES, IDNO};
        case MB_RETRYCANCEL:
            return {IDRETRY, IDCANCEL};
        default:
            return {IDOK};
    }
}

// Each thread starts at normal and sees just its own value, so no lock is needed.
thread_local int tThreadPriority = THREAD_PRIORITY_NORMAL;

std::filesystem::path ToPath(LPCWSTR path) {
    return NativePathOfWindowsText(path);
}

FILETIME ToFileTime(std::filesystem::file_time_type time) {
    // 100-nanosecond intervals since 1601-01-01, as Windows counts them.
    auto system = std::chrono::file_clock::to_sys(time);
    auto since1970 =
        std::chrono::duration_cast<std::chrono::nanoseconds>(system.time_since_epoch());
    // The 11,644,473,600 seconds from 1601 to 1970, times ten million ticks a second.
    constexpr std::uint64_t kEpochDifference = 116444736000000000ull;
    // A time before 1970 has a negative count; the unsigned sum wraps back to the right value. One
    // second before 1970 takes 10,000,000 ticks off the constant.
    std::uint64_t ticks = kEpochDifference + static_cast<std::uint64_t>(since1970.count() / 100);
    FILETIME result;
    result.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    result.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return result;
}

// Follows the Windows length convention: the length without the NUL on success, or the size needed
// with the NUL when the text does not fit, with nothing written. "abc" gives 4 for a size of 3,
// and 3 for a size of 4.
DWORD CopyOut(const std::wstring& text, LPWSTR buffer, DWORD size) {
    if (buffer == nullptr || size <= text.size())
        return static_cast<DWORD>(text.size() + 1);
    text.copy(buffer, text.size());
    buffer[text.size()] = L'\0';
    return static_cast<DWORD>(text.size());
}

// Answers a dialog without showing one: it takes the next queued path, checks it against the flags
// and writes it back. An empty queue or an empty path acts as a cancel. Calls that pass the first
// check are logged whatever the outcome.
BOOL FileDialog(OPENFILENAMEW* ofn, bool save) {
    if (ofn == nullptr || ofn->lpstrFile == nullptr || ofn->nMaxFile == 0)
        return FALSE;
    win32host::FileDialogRecord record;
    record.save = save;
    if (ofn->lpstrTitle)
        record.title = ofn->lpstrTitle;
    if (ofn->lpstrInitialDir)
        record.initialFolder = ofn->lpstrInitialDir;
    // The length is bounded by nMaxFile, so a buffer without a NUL is not read past its end.
    record.initialName.assign(ofn->lpstrFile, wcsnlen(ofn->lpstrFile, ofn->nMaxFile));
    record.flags = ofn->Flags;
    // The texts are joined with bars: "Images\0*.png\0\0" is recorded as "Images|*.png".
    if (ofn->lpstrFilter) {
        // The filter is pairs of texts each ended by a NUL, closed by an empty text.
        for (const wchar_t* p = ofn->lpstrFilter; *p != L'\0'; p += std::wcslen(p) + 1) {
            if (!record.filter.empty())
                record.filter += L'|';
            record.filter += p;
        }
    }
    std::wstring answer;
    {
        // The lock must end with this block, as the mutex is not recursive and is taken again for
        // the log.
        std::lock_guard lock(Shell().mutex);
        if (!Shell().fileAnswers.empty()) {
            answer = Shell().fileAnswers.front();
            Shell().fileAnswers.pop_front();
        }
    }
    // A saved name typed without an extension gets the default one.
    if (save && !answer.empty() && ofn->lpstrDefExt != nullptr && *ofn->lpstrDefExt != L'\0') {
        size_t slash = answer.find_last_of(L"/\\");
        // The search for a dot starts after the last separator, so the folder in "/a.b/scene" does
        // not count as an extension.
        size_t name = slash == std::wstring::npos ? 0 : slash + 1;
        if (answer.find(L'.', name) == std::wstring::npos)
            answer += std::wstring(L".") + ofn->lpstrDefExt;
    }
    // Strictly less, to leave room for the NUL: an nMaxFile of 5 takes four characters. A longer
    // answer fails and leaves the caller's buffer as it was.
    bool ok = !answer.empty() && answer.size() < ofn->nMaxFile;
    if (ok && !save && (ofn->Flags & OFN_FILEMUSTEXIST) &&
        GetFileAttributesW(answer.c_str()) == INVALID_FILE_ATTRIBUTES)
        ok = false;
    if (ok && (ofn->Flags & OFN_PATHMUSTEXIST)) {
        size_t slash = answer.find_last_of(L"/\\");
        if (slash != std::wstring::npos) {
            // For "/x" the folder is "/" itself, not an empty text. A bare name without a
            // separator skips this check.
            std::wstring folder = answer.substr(0, slash == 0 ? 1 : slash);
            DWORD attributes = GetFileAttributesW(folder.c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES ||
                (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
                ok = false;
        }
    }
    if (ok) {
        answer.copy(ofn->lpstrFile, answer.size());
        ofn->lpstrFile[answer.size()] = L'\0';
        size_t slash = answer.find_last_of(L"/\\");
        // For "/tmp/a.png" the name starts at 5 and the extension at 7. A dot that lies before the
        // name is ignored and gives 0.
        ofn->nFileOffset = static_cast<WORD>(slash == std::wstring::npos ? 0 : slash + 1);
        size_t dot = answer.find_last_of(L'.');
        ofn->nFileExtension =
            static_cast<WORD>(dot == std::wstring::npos || dot < ofn->nFileOffset ? 0 : dot + 1);
        record.answer = answer;
    }
    std::lock_guard lock(Shell().mutex);
    Shell().fileDialogs.push_back(record);
    return ok ? TRUE : FALSE;
}

}  // namespace

namespace win32host {

int DefaultMessageBoxAnswer(UINT type) {
    std::vector<int> buttons = ButtonsOf(type);
    // The MB_DEFBUTTON bits hold the index, clamped to the last button: MB_YESNO with
    // MB_DEFBUTTON2 gives IDNO, and so does MB_DEFBUTTON3.
    size_t index = (type >> 8) & 0xF;
    return buttons[std::min(index, buttons.size() - 1)];
}

void PushMessageBoxAnswer(int answer) {
    std::lock_guard lock(Shell().mutex);
    Shell().messageBoxAnswers.push_back(answer);
}

// The answerer is asked when no queued answer is waiting; an empty function removes it.
void SetMessageBoxAnswerer(std::function<int(const MessageBoxRecord&)> answerer) {
    std::lock_guard lock(Shell().mutex);
    Shell().answerer = std::move(answerer);
}

// Hands over the log and leaves it empty, so the next call returns just the boxes answered since.
std::vector<MessageBoxRecord> TakeMessageBoxes() {
    std::lock_guard lock(Shell().mutex);
    return std::exchange(Shell().messageBoxes, {});
}

void PushFileDialogAnswer(const std::wstring& path) {
    std::lock_guard lock(Shell().mutex);
    Shell().fileAnswers.push_back(path);
}

std::vector<FileDialogRecord> TakeFileDialogs() {
    std::lock_guard lock(Shell().mutex);
    return std::exchange(Shell().fileDialogs, {});
}

std::vector<std::wstring> TakeShellOpens() {
    std::lock_guard lock(Shell().mutex);
    return std::exchange(Shell().shellOpens, {});
}

int CurrentThreadPriority() {
    return tThreadPriority;
}

}  // namespace win32host

int MessageBoxW(HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
    win32host::MessageBoxRecord record;
    record.caption = caption ? caption : L"Error";
    record.text = text ? text : L"";
    record.type = type;
    record.answer = win32host::DefaultMessageBoxAnswer(type);
    // In quiet mode the default answer stands, and queued answers stay in place for later boxes.
    if (!win32host::IsQuietMode()) {
        std::function<int(const win32host::MessageBoxRecord&)> answerer;
        bool scripted = false;
        {
            std::lock_guard lock(Shell().mutex);
            if (!Shell().messageBoxAnswers.empty()) {
                record.answer = Shell().messageBoxAnswers.front();
                Shell().messageBoxAnswers.pop_front();
                scripted = true;
            } else {
                // Copied under the lock and called after it is released, so the answerer can
                // itself open a box or queue an answer without a deadlock. Boxes it opens are
                // logged before this one.
                answerer = Shell().answerer;
            }
        }
        if (!scripted && answerer)
            record.answer = answerer(record);
        // An answer that has no button on this box falls back to the default: IDYES for an MB_OK
        // box becomes IDOK. A queued answer is used up all the same.
        std::vector<int> buttons = ButtonsOf(type);
        if (std::find(buttons.begin(), buttons.end(), record.answer) == buttons.end())
            record.answer = win32host::DefaultMessageBoxAnswer(type);
    }
    std::lock_guard lock(Shell().mutex);
    Shell().messageBoxes.push_back(record);
    return record.answer;
}

BOOL GetOpenFileNameW(OPENFILENAMEW* ofn) {
    return FileDialog(ofn, false);
}
BOOL GetSaveFileNameW(OPENFILENAMEW* ofn) {
    return FileDialog(ofn, true);
}

DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer) {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = tmp && *tmp ? tmp : "/tmp";
    // Callers can append a file name directly, as the Windows call also ends the folder with a
    // separator.
    if (folder.back() != '/')
        folder += '/';
    return CopyOut(win32host::Utf8ToWide(folder), buffer, bufferLength);
}

DWORD GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer) {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::current_path(error);
    return error ? 0 : CopyOut(WindowsTextOfNativePath(folder), buffer, bufferLength);
}

DWORD GetFileAttributesW(LPCWSTR path) {
    if (path == nullptr)
        return INVALID_FILE_ATTRIBUTES;
    std::error_code error;
    // Links are followed, so a link whose target is gone counts as a missing file.
    auto status = std::filesystem::status(ToPath(path), error);
    if (error || !std::filesystem::exists(status))
        return INVALID_FILE_ATTRIBUTES;
    DWORD attributes = std::filesystem::is_directory(status) ? FILE_ATTRIBUTE_DIRECTORY : 0;
    using std::filesystem::perms;
    // Looks at the owner's write bit alone, whoever runs the process.
    if ((status.permissions() & perms::owner_write) == perms::none)
        attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

// Once the attributes are known the call succeeds; a write time or size that cannot be read stays
// zero. The write time stands in for the creation and access times too. A null path fails through
// GetFileAttributesW.
BOOL GetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, void* info) {
    if (level != GetFileExInfoStandard || info == nullptr)
        return FALSE;
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return FALSE;
    auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(info);
    *data = WIN32_FILE_ATTRIBUTE_DATA{};
    data->dwFileAttributes = attributes;
    std::error_code error;
    auto writeTime = std::filesystem::last_write_time(ToPath(path), error);
    if (!error)
        data->ftLastWriteTime = data->ftCreationTime = data->ftLastAccessTime =
            ToFileTime(writeTime);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        std::uint64_t size = std::filesystem::file_size(ToPath(path), error);
        if (!error) {
            // A file of 5,368,709,120 bytes gives a high part of 1 and a low part of 0x40000000.
            data->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
            data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
        }
    }
    return TRUE;
}

// With a large enough buffer, a variable set to an empty text returns 0, just like one that is not
// set.
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
    if (name == nullptr)
        return 0;
    const char* value = std::getenv(win32host::WideToUtf8(name).c_str());
    if (value == nullptr)
        return 0;
    return CopyOut(win32host::Utf8ToWide(value), buffer, size);
}

DWORD GetCurrentProcessId() {
    return static_cast<DWORD>(getpid());
}

void* GetCurrentThread() {
    // A pseudo handle that always means the calling thread, as on Windows.
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(-2));
}

BOOL SetThreadPriority(void* thread, int priority) {
    // The priority is thread-local, so another thread's value cannot be reached from here and its
    // handle is refused.
    if (thread != GetCurrentThread())
        return FALSE;
    tThreadPriority = priority;
    return TRUE;
}

BOOL DisableThreadLibraryCalls(HMODULE) {
    return TRUE;
}

// Launches nothing: the file text is logged for TakeShellOpens, with a null taken as an empty
// text.
HINSTANCE ShellExecuteW(HWND, LPCWSTR, LPCWSTR file, LPCWSTR, LPCWSTR, int) {
    std::lock_guard lock(Shell().mutex);
    Shell().shellOpens.push_back(file ? file : L"");
    // Values above 32 mean success.
    return reinterpret_cast<HINSTANCE>(static_cast<std::intptr_t>(42));
}
