#pragma once

// Number arguments of the solver's scene programs: a whole text only, inside
// (0, max]; anything else is refused.

#include <cstdint>
#include <cstdlib>
#include <optional>

namespace bench {

inline std::optional<int32_t> ParsePositive(const char* text, int32_t max) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 1 || value > max) {
        return std::nullopt;
    }
    return int32_t(value);
}

inline std::optional<float> ParsePositiveFloat(const char* text, float max) {
    char* end = nullptr;
    const float value = std::strtof(text, &end);
    if (end == text || *end != '\0' || !(value > 0.0f) || value > max) {
        return std::nullopt;
    }
    return value;
}

}  // namespace bench
