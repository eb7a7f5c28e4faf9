#pragma once

// The one header every .cu file and every host file that talks to the device
// includes. Built with nvcc (or a host file of the real CUDA variant) it is
// the CUDA runtime itself; otherwise it is our CPU stand-in, which runs the
// same kernels on the CPU so that every GPU path can be tested against its
// CPU twin.
//
// Launch kernels only through DF_LAUNCH(kernel, grid, block, sharedBytes,
// stream)(arguments...). Declare dynamic shared memory with
// DF_DYNAMIC_SHARED(type, name) instead of `extern __shared__ type name[]`.

#if defined(__CUDACC__) || defined(ONDRIX_REAL_CUDA)

#include <cuda_runtime.h>

#define DF_LAUNCH(kernel, grid, block, sharedBytes, stream) \
    kernel<<<(grid), (block), (sharedBytes), (stream)>>>
#define DF_DYNAMIC_SHARED(type, name) extern __shared__ type name[]
#define DF_EMULATED_CUDA 0

#else

#include "platform/cuda/CudaEmulation.h"

#define DF_LAUNCH(kernel, grid, block, sharedBytes, stream) \
    ::cuda_emulation::KernelLaunch(kernel, #kernel, (grid), (block), (sharedBytes), (stream))
#define DF_DYNAMIC_SHARED(type, name) \
    type* const name = static_cast<type*>(::cuda_emulation::DynamicSharedMemory())
#define DF_EMULATED_CUDA 1

#endif
