#pragma once

// How every message names a memory size: "400 kB", "2.5 MB", "850 MB",
// "6.4 GB" (decimal units, as the system's own figures read). The plug-in's
// refusals and log entries and the host's render refusals all say sizes
// through this one rule.

#include <cstdint>
#include <string>

namespace df {

std::string MemorySizeText(uint64_t bytes);
// The same for wide texts.
std::wstring WideMemorySizeText(uint64_t bytes);

}  // namespace df
