/*
 * Copies the plug-in's own entries from the application's log to a command's output, starting at
 * an index that LogEnd gave before the command ran.
 */
#include "host/PluginLogEcho.h"

#include <ostream>

#include "platform/max/Max.h"
#include "platform/win32/Text.h"

namespace host {

std::size_t LogEnd() {
    return GetCOREInterface()->Log()->Entries().size();
}

void EchoPluginLog(const CommandContext& context, std::size_t first, bool warningsOnly) {
    if (context.verbose)
        return;
    const auto& entries = GetCOREInterface()->Log()->Entries();
    // With `first` at or past the end the loop prints nothing.
    for (std::size_t i = first; i < entries.size(); ++i) {
        const bool warning = (entries[i].type & (SYSLOG_WARN | SYSLOG_ERROR)) != 0;
        if (entries[i].title == L"Ondrix" && (warning || !warningsOnly))
            *context.out << win32host::WideToUtf8(entries[i].text) << std::endl;
    }
}

}  // namespace host
