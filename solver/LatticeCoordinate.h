#pragma once

// The lattice point of a floored coordinate as the noise hashes take it:
// they multiply in 32 bits, so only the point modulo 2^32 matters, and a
// coordinate beyond the int range (a boat keyed far away, a huge time) must
// still reach some lattice point without an out-of-range conversion. Inside
// the int range this is the two's complement word of the integer.

#include <cstdint>

#include "solver/HostDevice.h"

namespace df {

DF_HOST_DEVICE inline uint32_t LatticeCoordinate(float floored) {
    const float bounded = floored < -9.0e18f ? -9.0e18f : (floored > 9.0e18f ? 9.0e18f : floored);
    // NaN compares unequal to itself and takes lattice point 0.
    return uint32_t(uint64_t(int64_t(bounded == bounded ? bounded : 0.0f)));
}

}  // namespace df
