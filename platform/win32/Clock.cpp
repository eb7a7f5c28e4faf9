// The host clock, the Esc key and quiet mode.

#include <atomic>
#include <chrono>
#include <mutex>

#include "platform/win32/HostControl.h"
#include "platform/win32/Win32.h"
#include "platform/win32/WindowTable.h"

namespace {

// Time comes either from the steady clock, counted from static initialisation, or from a counter
// moved by hand, and the tick functions read whichever is chosen through ClockMilliseconds. The
// Esc and quiet flags are independent switches. All this state is atomic, so reading it takes no
// lock.
std::atomic<bool> gManualClock{false};
std::atomic<ULONGLONG> gManualMilliseconds{0};
std::atomic<bool> gEscapeDown{false};
std::atomic<bool> gQuietMode{true};

const std::chrono::steady_clock::time_point gClockStart = std::chrono::steady_clock::now();

}  // namespace

namespace win32host {

void UseManualClock(bool manual) {
    // The counter is seeded while the flag is still false, so it takes the steady time and the
    // switch causes no jump; repeating the call with true keeps the advanced value.
    if (manual && !gManualClock)
        gManualMilliseconds = ClockMilliseconds();
    gManualClock = manual;
}

bool IsManualClock() {
    return gManualClock;
}

void AdvanceClock(ULONGLONG milliseconds) {
    // Time moves before the wake, so a woken waiter reads the new time.
    gManualMilliseconds += milliseconds;
    auto& state = detail::GetState();
    std::lock_guard lock(state.mutex);
    detail::WakeAllLocked(state);
}

ULONGLONG ClockMilliseconds() {
    if (gManualClock)
        return gManualMilliseconds;
    return static_cast<ULONGLONG>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - gClockStart)
                                      .count());
}

void SetEscapeDown(bool down) {
    gEscapeDown = down;
}
bool IsEscapeDown() {
    return gEscapeDown;
}

void SetQuietMode(bool quiet) {
    gQuietMode = quiet;
}
bool IsQuietMode() {
    return gQuietMode;
}

}  // namespace win32host

DWORD GetTickCount() {
    // Keeps the low 32 bits, so the count wraps to 0 after about 49.7 days.
    return static_cast<DWORD>(win32host::ClockMilliseconds());
}
ULONGLONG GetTickCount64() {
    return win32host::ClockMilliseconds();
}

SHORT GetAsyncKeyState(int key) {
    if (key == VK_ESCAPE && win32host::IsEscapeDown())
        return static_cast<SHORT>(0x8001);
    return 0;
}
