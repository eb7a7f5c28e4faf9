#include "simulator/ReadNoteLog.h"

#include <mutex>
#include <string>

#include "platform/win32/Text.h"
#include "simulator/ApplicationLog.h"
#include "simulator/PluginFilePath.h"
#include "solver/ReadNotes.h"

namespace {

// Readers run on the render, wetmap and viewport threads alike; the log
// takes one entry at a time from them.
std::mutex gLogMutex;

void LogReadNote(const df::FilePath& file, const std::string& note) {
    const std::wstring text =
        L"Ondrix: " + WindowsPathText(file) + L": " + win32host::Utf8ToWide(note) + L".";
    std::lock_guard lock(gLogMutex);
    LogOndrix(SYSLOG_WARN, L"%s", text.c_str());
}

}  // namespace

void InstallReadNoteLog() {
    df::SetReadNoteSink(&LogReadNote);
}

void RemoveReadNoteLog() {
    df::SetReadNoteSink(nullptr);
}
