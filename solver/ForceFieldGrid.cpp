#include "solver/ForceFieldGrid.h"

#include <cmath>

namespace df {

bool ForceFieldGrid::IsValid() const {
    // NaN compares false, so a NaN cell is rejected too.
    if (!(cell > 0.0f) || nx <= 1 || ny <= 1 || nz <= 1) {
        return false;
    }
    const uint64_t expected = uint64_t(nx) * uint64_t(ny) * uint64_t(nz);
    return values.size() == expected;
}

}  // namespace df
