#pragma once
// Writes an 8-bit RGB image as a PNG file.

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// rgb holds width x height pixels, rows from the top; false with a reason.
bool WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb,
              std::string& error);

}  // namespace host
