#pragma once

// Jumps of the solver's xorshift32 generator. Each shift-and-XOR of the step
// is linear over bits, so n steps are one 32 x 32 bit matrix: a loop that
// knows how many draws a stretch of work takes can find the state after it
// without drawing them, and split the work while keeping every draw.

#include <array>
#include <cstddef>
#include <cstdint>

#include "solver/XorShift.h"

namespace df {

class XorShiftJump {
public:
    // The jump over n steps.
    static XorShiftJump Steps(uint64_t n) {
        XorShiftJump result;
        XorShiftJump power;
        for (int bit = 0; bit < 32; ++bit) {
            result.columns_[bit] = uint32_t(1) << bit;
            power.columns_[bit] = XorShift32(uint32_t(1) << bit);
        }
        while (n != 0) {
            if ((n & 1) != 0) {
                result = power.After(result);
            }
            power = power.After(power);
            n >>= 1;
        }
        return result;
    }

    // The state n steps after `state`, by the jumps of the powers of two in n:
    // for a count met once, cheaper than building its own jump.
    static uint32_t Advance(uint32_t state, uint64_t n);

    // This jump taken after `first`.
    XorShiftJump After(const XorShiftJump& first) const {
        XorShiftJump combined;
        for (int bit = 0; bit < 32; ++bit) {
            combined.columns_[bit] = Apply(first.columns_[bit]);
        }
        return combined;
    }

    uint32_t Apply(uint32_t state) const {
        uint32_t result = 0;
        for (int bit = 0; bit < 32; ++bit) {
            result ^= columns_[bit] & (0u - ((state >> bit) & 1u));
        }
        return result;
    }

private:
    // Column b: where the state with only bit b set goes.
    uint32_t columns_[32] = {};
};

inline uint32_t XorShiftJump::Advance(uint32_t state, uint64_t n) {
    static const std::array<XorShiftJump, 64> powers = [] {
        std::array<XorShiftJump, 64> jumps;
        jumps[0] = Steps(1);
        for (size_t bit = 1; bit < jumps.size(); ++bit) {
            jumps[bit] = jumps[bit - 1].After(jumps[bit - 1]);
        }
        return jumps;
    }();
    for (size_t bit = 0; n != 0; ++bit, n >>= 1) {
        if ((n & 1) != 0) {
            state = powers[bit].Apply(state);
        }
    }
    return state;
}

}  // namespace df
