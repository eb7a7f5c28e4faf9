#pragma once
// The host's "simulate" command: starts a liquid simulator's run, pumps the
// message loop until the run ends, shows its progress and its performance
// summary, and fails with the reason when the run was refused, stopped or
// left frames unwritten.

#include <string>

#include "host/Commands.h"

namespace host {

bool RunSimulateCommand(const Json& command, CommandContext& context, std::string& error);

}  // namespace host
