#include "host/RenderMemory.h"

#include "platform/win32/MemoryAvailable.h"
#include "solver/MemorySizeText.h"

namespace host {

namespace {

// Per pixel: RGB and the covered mask, and the encoded picture, which for
// the worst picture (no two neighbours alike) is as large as its RGB.
constexpr uint64_t kBytesPerPixel = 3 + 1 + 3;
// Per face while the hierarchy is built: the face's box and its entry in
// the build, the nodes, the order, and the boxes of its share of vertices.
constexpr uint64_t kBytesPerFace = 128;

}  // namespace

RenderMemory RenderMemoryNeed(int width, int height, std::size_t faces) {
    const uint64_t pixels = uint64_t(width > 0 ? width : 0) * uint64_t(height > 0 ? height : 0);
    RenderMemory need;
    need.picture = pixels * kBytesPerPixel;
    need.geometry = uint64_t(faces) * kBytesPerFace;
    need.faces = faces;
    return need;
}

uint64_t AvailableMemory() {
    return MemoryAvailableNow().Smaller();
}

bool RenderFitsInMemory(const RenderMemory& need, std::string& refusal) {
    const uint64_t available = AvailableMemory();
    if (available == 0 || need.Total() <= available)
        return true;
    // A smaller picture does not help a frame whose faces take most of it.
    const std::string remedy =
        need.picture >= need.geometry
            ? "render a smaller picture"
            : "hide objects to render fewer of its " + std::to_string(need.faces) + " faces";
    refusal = "the render needs about " + df::MemorySizeText(need.Total()) +
              " of memory, but only " + df::MemorySizeText(available) + " is available: " + remedy;
    return false;
}

}  // namespace host
