#pragma once
// The `mapChannel` command: evaluates a node's object (with its modifiers)
// at a time and prints, or checks, the map vertices of one map channel.

#include "host/Commands.h"

namespace host {

// Fields: `node`, `channel` (0 to 99), `frame` or `ticks`, optional
// `expect` (the map vertices as [x, y, z] each, within 1e-4). Prints
// {"node", "channel", "vertices"} as one line of JSON; fails when the node's
// object is no mesh or the channel is not there.
bool RunMapChannelCommand(const Json& command, CommandContext& context, std::string& error);

}  // namespace host
