#pragma once
// Writes an 8-bit RGB image as a PNG file, and reads one back.

#include <cstdint>
#include <string>
#include <vector>

#include "solver/FilePath.h"

namespace host {

// rgb holds width x height pixels, rows from the top; false with a reason.
// A file already at `path` is replaced only once the new image is whole on
// disk.
bool WritePng(const df::FilePath& path, int width, int height, const std::vector<uint8_t>& rgb,
              std::string& error);

// The pixels of a PNG file as 8-bit RGB, rows from the top; false with a
// reason for a file that is no PNG or larger than 8192 pixels a side.
bool ReadPng(const std::string& path, int& width, int& height, std::vector<uint8_t>& rgb,
             std::string& error);

}  // namespace host
