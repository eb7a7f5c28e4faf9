/*
 * Turns per-block counts into the position where each block starts writing, summing them on the
 * host between two device copies that are both waited for.
 */
#include "gpu/BlockOffsets.h"

#include <vector>

#include "gpu/DeviceArrays.h"
#include "gpu/GpuBackend.h"
#include "gpu/LaunchGeometry.h"
#include "gpu/ParticleEmission.h"

namespace df {

uint64_t ExclusiveBlockOffsets(std::vector<uint32_t>& counts) {
    uint64_t total = 0;
    // Each entry becomes the sum of those before it: counts 3, 0, 5 turn into 0, 3, 3 with total
    // 8.
    for (uint32_t& count : counts) {
        const uint32_t own = count;
        count = uint32_t(total);
        total += own;
    }
    return total;
}

bool EnsureBlockOffsets(GpuBackend& b, uint64_t items, uint64_t& blocks) {
    // Rounds up so that a partly filled block counts: 600 items in blocks of 256 need 3.
    blocks = (items + kItemBlockSize - 1) / kItemBlockSize;
    return EnsureDeviceCapacity(b.blockOffsets, b.blockOffsetCapacity, blocks, Growth::kDouble);
}

bool BlockCountsToOffsets(GpuBackend& b, uint64_t blocks, uint64_t& total) {
    total = 0;
    std::vector<uint32_t> offsets(blocks);
    if (cudaMemcpyAsync(offsets.data(), b.blockOffsets, sizeof(uint32_t) * blocks,
                        cudaMemcpyDeviceToHost, b.stream) != cudaSuccess ||
        cudaStreamSynchronize(b.stream) != cudaSuccess) {
        return false;
    }
    // A total of 0 means every count was 0, which is already the right offset, so the upload is
    // skipped.
    total = ExclusiveBlockOffsets(offsets);
    // The wait keeps `offsets` alive until the device has its copy.
    return total == 0 || (cudaMemcpyAsync(b.blockOffsets, offsets.data(), sizeof(uint32_t) * blocks,
                                          cudaMemcpyHostToDevice, b.stream) == cudaSuccess &&
                          cudaStreamSynchronize(b.stream) == cudaSuccess);
}

}  // namespace df
