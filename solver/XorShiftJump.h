#pragma once

// Jumps of the solver's xorshift32 generator. Each shift-and-XOR of the step
// is linear over bits, so n steps are one 32 x 32 bit matrix: a loop that
// knows how many draws a stretch of work takes can find the state after it
// without drawing them, and split the work while keeping every draw.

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

    uint32_t Apply(uint32_t state) const {
        uint32_t result = 0;
        for (int bit = 0; bit < 32; ++bit) {
            result ^= columns_[bit] & (0u - ((state >> bit) & 1u));
        }
        return result;
    }

private:
    // This jump taken after `first`.
    XorShiftJump After(const XorShiftJump& first) const {
        XorShiftJump combined;
        for (int bit = 0; bit < 32; ++bit) {
            combined.columns_[bit] = Apply(first.columns_[bit]);
        }
        return combined;
    }

    // Column b: where the state with only bit b set goes.
    uint32_t columns_[32] = {};
};

}  // namespace df
