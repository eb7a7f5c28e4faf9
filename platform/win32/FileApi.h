#pragma once
// Files opened with a share mode, and moving one file over another, as
// Windows does them. Unlike a POSIX rename, a replace on Windows fails while
// any program holds the source or the target open without delete sharing (a
// viewer or renderer reading the previous frame, a virus scanner); this
// stand-in keeps a table of the open handles of this process and of the holds
// that model other programs, and applies the same rules.

#include <string_view>

#include "platform/win32/Win32.h"

using HANDLE = void*;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

// Access rights and share modes.
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD DELETE = 0x00010000u;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;

// Creation dispositions (only opening an existing file is served here).
constexpr DWORD OPEN_EXISTING = 3;

// Move flags.
constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;

// Error codes of GetLastError.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_LOCK_VIOLATION = 33;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;

// The calling thread's last error.
DWORD GetLastError();
void SetLastError(DWORD error);

// Opens an existing file; fails with ERROR_SHARING_VIOLATION when an open
// handle's share mode does not allow the access asked for, or when this
// share mode does not allow an open handle's access.
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD shareMode, void* security, DWORD disposition,
                   DWORD flags, HANDLE templateFile);
BOOL ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead, void* overlapped);
BOOL CloseHandle(HANDLE object);

// Renames `existing` to `newName`. With MOVEFILE_REPLACE_EXISTING an existing
// target is replaced; the source and the target must then be open nowhere
// without delete sharing (ERROR_SHARING_VIOLATION for the source,
// ERROR_ACCESS_DENIED for the target), and a read-only file is never replaced
// (ERROR_ACCESS_DENIED). MOVEFILE_WRITE_THROUGH returns once the new name is
// on disk. A refusal of Windows' own rules leaves errno saying the same, as
// the engine reads the system's last error on this platform.
BOOL MoveFileExW(LPCWSTR existing, LPCWSTR newName, DWORD flags);
BOOL DeleteFileW(LPCWSTR path);

// Suspends the calling thread. With the host's manual clock, time passes
// instead: the clock moves on by `milliseconds` and nothing waits.
void Sleep(DWORD milliseconds);

namespace win32host {

// Another program holding `path` open (for reading) with `shareMode` until
// the host clock reaches `releaseAtMs` (ClockMilliseconds). The hold belongs
// to the file the path names now: a file moved over that path later is not
// held.
void HoldFileOpenUntil(std::wstring_view path, DWORD shareMode, ULONGLONG releaseAtMs);
// Ends every such hold at once.
void ReleaseFileHolds();

}  // namespace win32host
