#pragma once
// A limit that a test puts on what the stand-in reports of the machine: set
// in the process through HostControl, or for a whole process (a host
// program a test starts) through an environment variable.

#include <atomic>

#include "platform/win32/Win32.h"

// The limit set in the process, else the environment variable's whole
// number of bytes; 0 for none (or a variable that is not a number).
ULONGLONG TestLimit(const std::atomic<ULONGLONG>& set, const char* variable);
