#pragma once
// Replacing a file of the plug-in's own (a cache frame, a wake frame, a
// preset), whole or not at all: the new copy is written durably under a
// fresh name beside the target and then moved over it with the platform's
// retrying replace (ReplaceFileRetrying), which waits out readers that hold
// the old copy open for a moment. These files live in folders the plug-in
// owns, so this writer also sweeps the temporary files that an interrupted
// write of ours left in the target's folder.

#include <functional>
#include <string>
#include <string_view>

#include "solver/FilePath.h"

// One of the engine's durable writers, writing the staged copy; on failure
// it says why in `why` (DurableFile::FailureText), or leaves it empty.
using StagedWrite = std::function<bool(const df::FilePath& staging, std::string& why)>;

// Writes a file through `write` under a fresh name beside `target` (a Windows
// path text; the name is the engine's temporary pattern, which readers never
// take for a file of theirs) and replaces the target with it. False, with the
// target untouched and nothing left beside it, when the target is empty or
// may not be replaced (df::WhyNotReplaceable: a folder, a pipe, a device, a
// link that leads nowhere or into a loop, a read-only file: nothing is
// created then), the write fails or the replace is refused for longer than
// the retry window; `why` (when given) then says why, for a message that
// names the target before a colon ("it is read-only", "no space left on
// device"). A target that is a link to a file is written through: that file
// is replaced, the link stays. `write` is one of the engine's durable
// writers, so the staged file is on disk before it moves.
bool WriteFileReplacing(std::wstring_view target, const StagedWrite& write,
                        std::wstring* why = nullptr);
