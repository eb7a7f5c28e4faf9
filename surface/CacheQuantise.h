#pragma once

// The 16-bit encodings of version-3 cache files, one place for the writer and
// the reader.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace df {

// a when x < a, else min(b, x); a NaN therefore becomes b.
inline float ClampForCache(float x, float a, float b) {
    return x < a ? a : std::min(b, x);
}

// A signed unit value (normal component, or velocity over its scale).
inline int16_t EncodeSigned(float x) {
    return int16_t(std::lrint(ClampForCache(x, -1.0f, 1.0f) * 32767.0f));
}

// A value in [0, 1] (a position within its extent, a time within its scale).
inline uint16_t EncodeUnsigned(float x) {
    return uint16_t(ClampForCache(x, 0.0f, 1.0f) * 65535.0f + 0.5f);
}

inline constexpr float kNormalDecode = 3.0518509e-5f;  // 1 / 32767

// Signed codes (velocities) decode through their bounded scale,
// solver/QuantisedScale.h.
inline float DecodeUnsigned(uint16_t q, float scale) {
    return float(q) * (scale / 65535.0f);
}

// The smallest power of two at or above x (x > 0 and finite), at most 2^127,
// the largest a float holds: a scale must stay finite, or every value
// decoded with it would be NaN.
inline float PowerOfTwoAtOrAbove(float x) {
    constexpr int kLargestExponent = 127;
    int exponent = 0;
    const float mantissa = std::frexp(x, &exponent);  // x = mantissa x 2^exponent, 0.5 <= m < 1
    if (mantissa == 0.5f) {
        return x;
    }
    return std::ldexp(1.0f, std::min(exponent, kLargestExponent));
}

}  // namespace df
