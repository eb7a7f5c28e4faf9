/*
 * Words a byte count in the largest decimal unit it reaches; the wide form widens that same text.
 */
#include "solver/MemorySizeText.h"

#include <cstdio>

namespace df {

std::string MemorySizeText(uint64_t bytes) {
    // The largest 64-bit count gives "18446744073.7 GB", 16 characters, so nothing is cut.
    char text[32];
    // The unit is chosen before rounding: 999,999,999 bytes reads "1000 MB", 400 bytes "0 kB".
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

std::wstring WideMemorySizeText(uint64_t bytes) {
    // Digits, a point, a space and the unit: plain ASCII.
    const std::string text = MemorySizeText(bytes);
    return std::wstring(text.begin(), text.end());
}

}  // namespace df
