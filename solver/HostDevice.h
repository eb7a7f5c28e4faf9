#pragma once

// DF_HOST_DEVICE marks the arithmetic that the CPU stages and the GPU kernels
// share: one source, compiled for both when nvcc builds the kernels.

#ifndef DF_HOST_DEVICE
#if defined(__CUDACC__)
#define DF_HOST_DEVICE __host__ __device__
#else
#define DF_HOST_DEVICE
#endif
#endif
