#pragma once

// Small rules that two stages must apply identically.

#include <algorithm>
#include <cstdint>

namespace df {

// Substeps a particle must stay still before it sleeps: 0 (never) when sleep
// steps < 1, else sleep steps x substeps, at most 254.
inline int32_t SleepCap(int32_t sleepSteps, int32_t substeps) {
    if (sleepSteps < 1) {
        return 0;
    }
    const int64_t cap = int64_t(sleepSteps) * int64_t(std::max(substeps, 1));
    return int32_t(std::min<int64_t>(cap, 254));
}

}  // namespace df
