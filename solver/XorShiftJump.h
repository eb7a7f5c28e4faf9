#pragma once

// Jumps of the solver's xorshift32 generator. Each shift-and-XOR of the step
// is linear over bits, so n steps are one 32 x 32 bit matrix: a loop that
// knows how many draws a stretch of work takes can find the state after it
// without drawing them, and split the work while keeping every draw.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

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

    // The state n steps after `state`, by the jumps of the powers of two in n,
    // each looked up a byte of the state at a time: for a count met once,
    // far cheaper than building its own jump.
    static uint32_t Advance(uint32_t state, uint64_t n);

    // Where the state with only bit b set goes.
    uint32_t Column(int bit) const { return columns_[bit]; }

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

// A jump as four tables, one for each byte of the state: the jump of a state
// is the XOR of its bytes' jumps, four look-ups instead of 32 masked XORs.
class XorShiftByteJump {
public:
    XorShiftByteJump() = default;

    explicit XorShiftByteJump(const XorShiftJump& jump) {
        for (int byte = 0; byte < 4; ++byte) {
            uint32_t* table = tables_[byte];
            table[0] = 0;
            // Each entry adds its lowest set bit's column to an entry filled
            // before it.
            for (uint32_t value = 1; value < 256; ++value) {
                const int low = std::countr_zero(value);
                table[value] = table[value & (value - 1)] ^ jump.Column(8 * byte + low);
            }
        }
    }

    uint32_t Apply(uint32_t state) const {
        return tables_[0][state & 0xFFu] ^ tables_[1][(state >> 8) & 0xFFu] ^
               tables_[2][(state >> 16) & 0xFFu] ^ tables_[3][state >> 24];
    }

private:
    uint32_t tables_[4][256] = {};
};

inline uint32_t XorShiftJump::Advance(uint32_t state, uint64_t n) {
    // 256 KiB of tables, on the heap rather than a worker's stack.
    static const std::vector<XorShiftByteJump> powers = [] {
        std::vector<XorShiftByteJump> tables;
        tables.reserve(64);
        XorShiftJump jump = Steps(1);
        for (int bit = 0; bit < 64; ++bit) {
            tables.emplace_back(jump);
            jump = jump.After(jump);
        }
        return tables;
    }();
    for (size_t bit = 0; n != 0; ++bit, n >>= 1) {
        if ((n & 1) != 0) {
            state = powers[bit].Apply(state);
        }
    }
    return state;
}

}  // namespace df
