#pragma once
// What the plug-in said in the application's log while a command ran, on
// the command's output: a script that calls the plug-in reads its answer
// there, and a refusal or a failure is said in the log. With --verbose the
// log is echoed as it is written already, so nothing is printed twice.

#include <cstddef>

#include "host/Commands.h"

namespace host {

// Where the log ends now: the first entry a command that starts now adds.
std::size_t LogEnd();

// Prints the plug-in's entries (those titled "Ondrix") from `first` on, each
// on a line of its own, unless the log is echoed already; with
// `warningsOnly`, only its warnings and errors.
void EchoPluginLog(const CommandContext& context, std::size_t first, bool warningsOnly);

}  // namespace host
