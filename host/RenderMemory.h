#pragma once
// What a preview holds while it is rendered and written, worked out before
// anything of it is allocated, and the check of that against the memory
// available, as a simulation run is checked before it starts.

#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

// The bytes a preview holds, by what holds them: the picture (colours, the
// covered mask and the encoded file, which the writer keeps whole until it
// is on disk) and the box hierarchy the rays go through over the frame's
// faces.
struct RenderMemory {
    uint64_t picture = 0;
    uint64_t geometry = 0;
    std::size_t faces = 0;

    uint64_t Total() const { return picture + geometry; }
};

// A preview of width x height pixels over `faces` faces.
RenderMemory RenderMemoryNeed(int width, int height, std::size_t faces);

// The memory available for new work: the machine's, or what the job the
// process runs in still allows when that is less; 0 when it cannot tell.
// The one place the render asks.
uint64_t AvailableMemory();

// True when the need fits what is available now (a machine that cannot
// tell lets the render go); otherwise false with the refusal naming both
// and the remedy for the part that takes most of it: a smaller picture, or
// fewer objects when the faces do.
bool RenderFitsInMemory(const RenderMemory& need, std::string& refusal);

}  // namespace host
