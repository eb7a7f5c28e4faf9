#pragma once

// A byte flag that several device threads may set to the same value at
// once. On the device a plain store is enough; the CPU stand-in, whose
// parallel blocks are real threads, stores it atomically.

#include "platform/cuda/CudaCompat.h"

namespace df {

__device__ inline void SetSharedFlag(unsigned char* flag, unsigned char value) {
#if DF_EMULATED_CUDA
    cuda_emulation::Atomic(flag).store(value, std::memory_order_relaxed);
#else
    *flag = value;
#endif
}

}  // namespace df
