#pragma once
// What the host program and the tests use to drive the Windows stand-in: the
// clock that timers run on, the Esc key, quiet mode, the answers of message
// boxes and file dialogs, the dialog templates of a module, and records of
// what was shown so tests can check it.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/Win32.h"

namespace win32host {

// Host clock. Real (steady, milliseconds since the stand-in started) unless
// a manual clock is chosen; a manual clock moves only through AdvanceClock,
// so timers fire exactly when a test says.
void UseManualClock(bool manual);
bool IsManualClock();
void AdvanceClock(ULONGLONG milliseconds);
ULONGLONG ClockMilliseconds();

// Pumps the calling thread's queue: dispatches every message that is ready
// (posted messages first, then due timers) and returns how many it dispatched.
int PumpMessages();
// Pumps until `done` says so or `limitMs` of host-clock time have passed; a
// manual clock is advanced in steps of `stepMs` while nothing is ready.
bool PumpUntil(const std::function<bool()>& done, ULONGLONG limitMs, ULONGLONG stepMs = 10);

// Physical memory that GlobalMemoryStatusEx reports as available: the
// machine's own (MemAvailable of /proc/meminfo) unless a test sets a limit
// (0 takes the limit away). The environment variable
// ONDRIX_AVAILABLE_PHYSICAL_MEMORY (bytes) sets the limit for a whole process,
// such as a host program a test starts.
void SetAvailablePhysicalMemory(ULONGLONG bytes);

// The memory limit of the job object QueryInformationJobObject reports for
// the process: the process's container's (its control group's memory limit)
// unless a test puts it into a job of a smaller limit (0 takes it away). The
// environment variable ONDRIX_JOB_MEMORY_LIMIT (bytes) does the same for a
// whole process.
void SetJobMemoryLimit(ULONGLONG bytes);

// Esc key (the host maps Ctrl-C to it). Sticky until released.
void SetEscapeDown(bool down);
bool IsEscapeDown();

// Quiet mode: message boxes are not shown and take their default answer.
void SetQuietMode(bool quiet);
bool IsQuietMode();

// Message boxes. With quiet mode off, the next scripted answer is taken; with
// none scripted, the answerer is asked (the host reads the terminal); with no
// answerer the default button is taken.
struct MessageBoxRecord {
    std::wstring caption;
    std::wstring text;
    UINT type = 0;
    int answer = 0;
};
void PushMessageBoxAnswer(int answer);
void SetMessageBoxAnswerer(std::function<int(const MessageBoxRecord&)> answerer);
std::vector<MessageBoxRecord> TakeMessageBoxes();
int DefaultMessageBoxAnswer(UINT type);

// File dialogs: each call takes the next scripted path; none means Cancel.
struct FileDialogRecord {
    bool save = false;
    std::wstring title;
    std::wstring filter;
    std::wstring answer;  // empty when cancelled
    std::wstring initialFolder;
    std::wstring initialName;  // what the file box held when the dialog opened
    DWORD flags = 0;
};
void PushFileDialogAnswer(const std::wstring& path);
std::vector<FileDialogRecord> TakeFileDialogs();

// Web addresses and files opened through the shell (recorded only).
std::vector<std::wstring> TakeShellOpens();

// Dialog templates, registered by a module for its resource ids.
struct DialogControlTemplate {
    int id = -1;  // -1: a label that no code addresses
    std::wstring className;
    std::wstring text;
    DWORD style = 0;
    RECT rect;  // dialog units: left, top, width (right), height (bottom)
};
struct DialogTemplate {
    int width = 0;
    int height = 0;
    DWORD style = 0;
    std::wstring font;
    std::vector<DialogControlTemplate> controls;
};
void RegisterDialogTemplate(HINSTANCE module, int id, DialogTemplate dialog);
void UnregisterDialogTemplates(HINSTANCE module);
const DialogTemplate* FindDialogTemplate(HINSTANCE module, int id);

// Inspection of windows, for tests and for the host's report.
struct ToolRecord {
    HWND control = nullptr;
    UINT flags = 0;
    std::wstring text;
};
std::wstring WindowClassName(HWND hwnd);
std::wstring WindowText(HWND hwnd);
HWND WindowOwner(HWND hwnd);
DWORD WindowStyle(HWND hwnd);
DWORD WindowExStyle(HWND hwnd);
HINSTANCE WindowInstance(HWND hwnd);
std::vector<HWND> FindWindowsOfClass(const std::wstring& className);
std::vector<ToolRecord> TooltipTools(HWND tooltip);
int TooltipMaxWidth(HWND tooltip);
int TooltipAutoPopDelay(HWND tooltip);
int CountWindows();

// A thread's recorded priority (SetThreadPriority on the calling thread).
int CurrentThreadPriority();

}  // namespace win32host
