#pragma once
// Internal: the stand-in's table of windows, queues and timers. Shared by the
// window, dialog and timer code of the stand-in; not for plug-in code.

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/HostControl.h"
#include "platform/win32/Win32.h"

namespace win32host::detail {

struct Window {
    HWND handle = nullptr;
    std::wstring className;
    std::wstring text;
    DWORD style = 0;
    DWORD exStyle = 0;
    HWND parent = nullptr;  // parent or owner; HWND_MESSAGE for message-only windows
    HINSTANCE instance = nullptr;
    WNDPROC proc = nullptr;
    DLGPROC dialogProc = nullptr;
    LONG_PTR userData = 0;
    LONG_PTR dialogUser = 0;
    int controlId = 0;
    bool enabled = true;
    UINT check = BST_UNCHECKED;
    int radioGroup = -1;  // radio buttons of one group share this number
    DWORD thread = 0;
    std::vector<ToolRecord> tools;
    int maxTipWidth = -1;
    int autoPopDelay = -1;
    // Combo box items and the selected index (-1: none).
    std::vector<std::wstring> items;
    int selection = -1;
};

struct Timer {
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    UINT elapseMs = 0;
    TIMERPROC proc = nullptr;
    ULONGLONG due = 0;
    DWORD thread = 0;
};

struct ThreadQueue {
    std::deque<MSG> posted;
    bool quit = false;
    int exitCode = 0;
    std::condition_variable wake;
};

struct State {
    std::mutex mutex;
    std::map<HWND, std::unique_ptr<Window>> windows;
    std::map<DWORD, ThreadQueue> queues;
    std::vector<Timer> timers;
    std::uintptr_t nextHandle = 0x10000;
    UINT_PTR nextThreadTimerId = 0x7FF0;
    std::vector<std::function<void(HWND)>> destroyListeners;
    // Registered window classes and their procedures.
    std::map<std::wstring, WNDPROC> classes;
};

State& GetState();
// Looks a window up; the caller holds the state mutex.
Window* FindLocked(HWND hwnd);
// Wakes every thread blocked in GetMessageW (the clock moved or a timer changed).
void WakeAllLocked(State& state);

// Reads one thing of a window under the state mutex; `fallback` when the
// window does not exist.
template <typename T, typename Read>
T ReadWindow(HWND hwnd, T fallback, Read read) {
    std::lock_guard lock(GetState().mutex);
    Window* window = FindLocked(hwnd);
    return window ? read(*window) : fallback;
}

}  // namespace win32host::detail

namespace win32host {
// Called with each window just before it is removed (custom-control objects
// of the application stand-in drop their state here).
void AddWindowDestroyListener(std::function<void(HWND)> listener);
}  // namespace win32host
