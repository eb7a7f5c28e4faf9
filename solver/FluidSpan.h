#pragma once

#include <cstdint>

namespace df {

// The cells of one grid row from the first fluid cell to the last: the only
// part of the row the pressure sweeps change.
struct FluidSpan {
    int32_t row = 0;
    int32_t iBegin = 0;
    int32_t iEnd = 0;
};

}  // namespace df
