#pragma once
// The plug-in's entries in the application's log, titled "Ondrix". The log
// is not always there (no core interface while the plug-in loads, or an
// application session without one), so every entry goes through this one
// function, which asks first: no caller can write to a log that is missing.

#include <mutex>

#include "platform/max/Max.h"

// The plug-in writes from the render, wetmap, viewport and simulation threads
// as well as the application's: its entries reach the log one at a time.
inline std::mutex gOndrixLogMutex;

// Writes one entry (SYSLOG_INFO, SYSLOG_WARN, ...) without a dialog; the
// format takes the application's wide printf conversions. Does nothing
// without a log. Any thread may call it.
template <class... Args>
void LogOndrix(DWORD type, const MCHAR* format, Args... args) {
    Interface* ip = GetCOREInterface();
    LogSys* log = ip != nullptr ? ip->Log() : nullptr;
    if (log == nullptr)
        return;
    std::lock_guard lock(gOndrixLogMutex);
    log->LogEntry(type, FALSE, L"Ondrix", format, args...);
}
