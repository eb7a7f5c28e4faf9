#pragma once
// What a preview holds while it is rendered and written, worked out before
// anything of it is allocated, and the check of that against the memory
// available, as a simulation run is checked before it starts.

#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

// The bytes a preview of width x height pixels holds over `faces` faces: the
// picture (colours, the covered mask and the encoded file, which the writer
// keeps whole until it is on disk) and the box hierarchy the rays go
// through.
uint64_t RenderMemoryNeed(int width, int height, std::size_t faces);

// The memory available for new work: the machine's, or what the job the
// process runs in still allows when that is less; 0 when it cannot tell.
// The one place the render asks.
uint64_t AvailableMemory();

// True when `need` fits what is available now (a machine that cannot tell
// lets the render go); otherwise false with the refusal naming both.
bool RenderFitsInMemory(uint64_t need, std::string& refusal);

// A memory size for users: "400 kB", "2.5 MB", "850 MB", "6.4 GB".
std::string MemoryText(uint64_t bytes);

}  // namespace host
