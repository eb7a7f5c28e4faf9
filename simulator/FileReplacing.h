#pragma once
// Replacing a file a user already has, whole or not at all: the new copy is
// written durably under a fresh name beside the target and then moved over
// it with the platform's retrying replace (ReplaceFileRetrying), which waits
// out readers that hold the old copy open for a moment.

#include <functional>
#include <string_view>

#include "solver/FilePath.h"

// Writes a file through `write` under a fresh name beside `target` (a Windows
// path text; the name is "<target>.~<digits>.tmp", which cache readers never
// take for a file of theirs) and replaces the target with it. False, with the
// target untouched and nothing left beside it, when the target is empty, the
// write fails or the replace is refused for longer than the retry window. `write` is one of the
// engine's durable writers, so the staged file is on disk before it moves.
bool WriteFileReplacing(std::wstring_view target,
                        const std::function<bool(const df::FilePath& staging)>& write);
