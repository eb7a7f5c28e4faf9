#pragma once
// The file the application log is appended to (--log), by the rule every
// file the host writes follows: a file, a link to one (written through, the
// link stays) or nothing yet; anything else is refused by what it is. A log
// may also be a named pipe, when somebody reads it: that is what a pipe at
// a log is for.

#include <string>

namespace host {

// Opens the log at `path` (a path text, converted as the host's other paths
// are), at once or not at all; false with `why` ("it is a folder, not a
// file") when something else stands there or it cannot be opened.
bool OpenLogFile(const std::string& path, std::string& why);

}  // namespace host
