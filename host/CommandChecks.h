#pragma once
// The check of a run's whole command list before the first command runs, so
// that a slip in a late command is refused before an earlier one has
// changed the scene or written a file: each command against its
// declaration, the function a call or a waitUntil names against the
// interfaces the loaded plug-in publishes (with the number of its
// arguments), and the parameter a set or an expect names against the class
// of its node in the scene file. A command after one that replaces the
// scene (load, reset) can name nodes the file does not hold: its node's
// parameter is checked only when it runs.

#include <cstddef>
#include <string>
#include <vector>

#include "host/SceneSchema.h"

namespace host {

// `nodes` is the scene file's "nodes" list (null without one), already
// checked against its schema. False with the reason in `error` and the
// place of the refused command in `refused`.
bool CheckCommandList(const std::vector<Json>& commands, const Json& nodes, std::size_t& refused,
                      std::string& error);

}  // namespace host
