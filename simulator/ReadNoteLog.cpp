/*
 * Turns each note from the engine's file readers into one log warning, from the moment the sink is
 * installed until it is removed.
 */
#include "simulator/ReadNoteLog.h"

#include <string>

#include "platform/win32/Text.h"
#include "simulator/ApplicationLog.h"
#include "simulator/PluginFilePath.h"
#include "solver/ReadNotes.h"
#include "solver/ShortText.h"

namespace {

// Called on whichever thread read the file; LogOndrix takes entries from any.
void LogReadNote(const df::FilePath& file, const std::string& note) {
    const std::wstring text = L"Ondrix: " + df::ShortText(WindowsPathText(file)) + L": " +
                              win32host::Utf8ToWide(note) + L".";
    // Passed as an argument because a percent sign in a path or note would be taken for a format.
    LogOndrix(SYSLOG_WARN, L"%s", text.c_str());
}

}  // namespace

void InstallReadNoteLog() {
    df::SetReadNoteSink(&LogReadNote);
}

void RemoveReadNoteLog() {
    df::SetReadNoteSink(nullptr);
}
