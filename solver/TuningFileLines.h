#pragma once

// The line syntax of dev_tuning.ini, shared by the solver's tuning table and
// the mesh post-processing's own reader: "key = value" lines, comments from
// "#" or ";" to the end of the line.

#include <functional>
#include <string_view>

#include "solver/FilePath.h"

namespace df {

// Calls take(key, value) for every line, in file order, whose key is not
// empty and whose value reads as a finite float (the longest number after
// leading white space, in the classic locale; anything after it ignored).
// False when the file cannot be opened, is no regular file (a named pipe is
// never waited on) or is larger than a tuning file can be (1 MiB).
bool ReadTuningLines(const FilePath& path,
                     const std::function<void(std::string_view key, float value)>& take);

}  // namespace df
