#pragma once

// The free and total memory of the current CUDA device, for the checks that
// refuse a run the device cannot hold.

#include <cstddef>
#include <cstdint>

#include "platform/cuda/CudaCompat.h"

// False without a device (or when the runtime cannot tell).
inline bool CudaDeviceMemory(uint64_t& freeBytes, uint64_t& totalBytes) {
    size_t free = 0;
    size_t total = 0;
    if (cudaMemGetInfo(&free, &total) != cudaSuccess) {
        return false;
    }
    freeBytes = free;
    totalBytes = total;
    return true;
}
