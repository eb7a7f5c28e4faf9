#pragma once
// The plug-in's entries in the application's log, titled "Ondrix". The log
// is not always there (no core interface while the plug-in loads, or an
// application session without one), so every entry goes through this one
// function, which asks first: no caller can write to a log that is missing.

#include "platform/max/Max.h"

// Writes one entry (SYSLOG_INFO, SYSLOG_WARN, ...) without a dialog; the
// format takes the application's wide printf conversions. Does nothing
// without a log.
template <class... Args>
void LogOndrix(DWORD type, const MCHAR* format, Args... args) {
    Interface* ip = GetCOREInterface();
    LogSys* log = ip != nullptr ? ip->Log() : nullptr;
    if (log != nullptr)
        log->LogEntry(type, FALSE, L"Ondrix", format, args...);
}
