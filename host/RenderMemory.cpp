#include "host/RenderMemory.h"

#include <cstdio>

#include "platform/win32/MemoryAvailable.h"

namespace host {

namespace {

// Per pixel: RGB and the covered mask, and the encoded picture, which for
// the worst picture (no two neighbours alike) is as large as its RGB.
constexpr uint64_t kBytesPerPixel = 3 + 1 + 3;
// Per face while the hierarchy is built: the face's box and its entry in
// the build, the nodes, the order, and the boxes of its share of vertices.
constexpr uint64_t kBytesPerFace = 128;

}  // namespace

uint64_t RenderMemoryNeed(int width, int height, std::size_t faces) {
    const uint64_t pixels = uint64_t(width > 0 ? width : 0) * uint64_t(height > 0 ? height : 0);
    return pixels * kBytesPerPixel + uint64_t(faces) * kBytesPerFace;
}

uint64_t AvailableMemory() {
    return MemoryAvailableNow().Smaller();
}

bool RenderFitsInMemory(uint64_t need, std::string& refusal) {
    const uint64_t available = AvailableMemory();
    if (available == 0 || need <= available)
        return true;
    refusal = "the render needs about " + MemoryText(need) + " of memory, but only " +
              MemoryText(available) + " is available: render a smaller picture";
    return false;
}

std::string MemoryText(uint64_t bytes) {
    char text[32];
    if (bytes >= 1000000000ull)
        std::snprintf(text, sizeof text, "%.1f GB", double(bytes) / 1e9);
    else if (bytes >= 10000000ull)
        std::snprintf(text, sizeof text, "%.0f MB", double(bytes) / 1e6);
    else if (bytes >= 1000000ull)
        std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / 1e6);
    else
        std::snprintf(text, sizeof text, "%.0f kB", double(bytes) / 1e3);
    return text;
}

}  // namespace host
