#pragma once
// The host's commands: set the time, set parameters, call a function of a
// published interface by name, save and load scenes, undo and redo, answer
// dialogs, hold Esc, pump the message loop, and check values.

#include <functional>
#include <ostream>
#include <string>

#include "host/SceneJson.h"
#include "host/ScenePaths.h"

namespace host {

struct CommandContext {
    std::ostream* out = nullptr;  // results and reports
    std::string tempFolder;       // replaces "{temp}" in paths (once, left to right)
    std::string sceneFolder;      // where relative paths lead ("": the current folder)
    bool verbose = false;         // the log is echoed already
    // An exported function of the loaded plug-in, by name; null without one.
    std::function<void*(const char*)> pluginSymbol;
};

// Checks a command against its declaration (known name, known keys of the
// right kind and range, required keys present) without running it.
bool CheckCommand(const Json& command, std::string& error);

// Runs one command after checking it; false with a reason in `error` when it
// was refused or failed.
bool RunCommand(const Json& command, CommandContext& context, std::string& error);

// The published function of that interface and name; null, with the name
// meant and where the names are listed in `error`, when there is none. With
// `desc`, its interface.
const FPFunctionDef* FindPublishedFunction(const std::string& interfaceName,
                                           const std::string& functionName, std::string& error,
                                           FPInterfaceDesc** desc = nullptr);
// Whether `args` (null for none) give the function as many arguments as it
// takes; the message names those it takes.
bool CheckArgumentCount(const FPFunctionDef& function, const std::string& functionName,
                        const Json& args, std::string& error);

// Calls a published function by interface and function name with JSON
// arguments converted to the function's parameter types. With `paths`, the
// text of a parameter named "path" (or of a file name type) is a path and
// follows their rule, and "{temp}" is put into every other text.
bool CallFunction(const std::string& interfaceName, const std::string& functionName,
                  const Json& args, Json& result, std::string& error,
                  const ScenePaths* paths = nullptr);

// "{temp}" put in, once, left to right.
std::string ExpandPath(const std::string& path, const CommandContext& context);
// The path rule of the context's scene.
ScenePaths PathsOf(const CommandContext& context);

}  // namespace host
