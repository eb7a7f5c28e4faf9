#pragma once
// The `render` command: renders one frame of every node that renders
// through the renderer stand-in and writes a preview image of it.

#include "host/Commands.h"

namespace host {

// Fields: `frame`, `file` (a .png path; "{temp}" expands), optional `width`
// and `height` (640 x 480), `view` ("front", "top" or "side"), `motionBlur`.
bool RunRenderCommand(const Json& command, CommandContext& context, std::string& error);

}  // namespace host
