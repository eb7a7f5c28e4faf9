#pragma once
// The host's "simulate" command: starts a liquid simulator's run, pumps the
// message loop until the run ends, shows its progress and its performance
// summary, and fails with the reason when the run was refused, stopped or
// left frames unwritten; and how an ocean wake run ended.

#include <string>

#include "host/Commands.h"

namespace host {

bool RunSimulateCommand(const Json& command, CommandContext& context, std::string& error);

// An ocean wake run is started by a call and ends on the message loop of a
// later command. When one ended since the last asking, prints its summary as
// `simulate` prints a liquid run's (with --verbose the log shows it
// already); true, with the summary in `error`, when it could not simulate or
// write its frames.
bool WakeRunFailed(const CommandContext& context, std::string& error);

// After the last command: a wake run that the commands started and did not
// wait for is stopped (the host is about to unload the plug-in, which would
// end it without a word), its summary printed; false, with why in `error`,
// when one was still running or ended without its frames.
bool NoWakeRunLeft(const CommandContext& context, std::string& error);

}  // namespace host
