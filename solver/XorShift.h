#pragma once

#include <cstdint>

namespace df {

// The solver's xorshift32 step and its uniform number in [0, 1): emission, the
// fills and the whitewater seeds all draw from this one generator.
inline uint32_t XorShift32(uint32_t x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

constexpr float UniformOf(uint32_t state) {
    return float(state & 0xFFFFFFu) / 16777216.0f;
}

}  // namespace df
