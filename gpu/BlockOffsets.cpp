#include "gpu/ParticleEmission.h"

namespace df {

uint64_t ExclusiveBlockOffsets(std::vector<uint32_t>& counts) {
    uint64_t total = 0;
    for (uint32_t& count : counts) {
        const uint32_t own = count;
        count = uint32_t(total);
        total += own;
    }
    return total;
}

}  // namespace df
