#pragma once
// Where a simulator's cache frame is, as the plug-in names it by its one
// rule (its `output`, else the scene's cache folder beside the scene's file,
// else the temporary folder), for what the host prints of it.

#include <filesystem>
#include <string>

#include "host/Commands.h"

namespace host {

// The file of frame `frame` of the simulator `nodeName` as a path of this
// machine; empty for a node that is not a simulator, or a plug-in that
// cannot tell.
std::filesystem::path CacheFrameFile(const CommandContext& context, const std::string& nodeName,
                                     int frame);

}  // namespace host
