#pragma once

// Where a kernel thread sits in the grid, and the MAC index layout every GPU
// kernel shares with the CPU arrays: cell (i, j, k) at (k ny + j) nx + i,
// x faces ((nx + 1) ny nz) at (k ny + j)(nx + 1) + i, y faces at
// (k (ny + 1) + j) nx + i, z faces at (k ny + j) nx + i.

#include <cstdint>

#include "platform/cuda/CudaCompat.h"
#include "solver/Vec3.h"

namespace df {

// The thread's item of a flat launch (blocks of 256 along x).
__device__ inline uint64_t ThreadItem() {
    return uint64_t(blockIdx.x) * uint64_t(blockDim.x) + uint64_t(threadIdx.x);
}

// The thread's point of a 3-D launch over cells, faces or nodes.
struct GridPoint {
    int32_t i, j, k;
};

__device__ inline GridPoint ThreadPoint() {
    return {int32_t(blockIdx.x * blockDim.x + threadIdx.x),
            int32_t(blockIdx.y * blockDim.y + threadIdx.y),
            int32_t(blockIdx.z * blockDim.z + threadIdx.z)};
}

DF_HOST_DEVICE inline bool InsideCells(int32_t i, int32_t j, int32_t k, int32_t nx, int32_t ny,
                                       int32_t nz) {
    return i >= 0 && i < nx && j >= 0 && j < ny && k >= 0 && k < nz;
}

DF_HOST_DEVICE inline int64_t CellAt(int32_t i, int32_t j, int32_t k, int32_t nx, int32_t ny) {
    return (int64_t(k) * ny + j) * nx + i;
}

DF_HOST_DEVICE inline int64_t UFaceAt(int32_t i, int32_t j, int32_t k, int32_t nx, int32_t ny) {
    return (int64_t(k) * ny + j) * (nx + 1) + i;
}

DF_HOST_DEVICE inline int64_t VFaceAt(int32_t i, int32_t j, int32_t k, int32_t nx, int32_t ny) {
    return (int64_t(k) * (ny + 1) + j) * nx + i;
}

DF_HOST_DEVICE inline int64_t WFaceAt(int32_t i, int32_t j, int32_t k, int32_t nx, int32_t ny) {
    return (int64_t(k) * ny + j) * nx + i;
}

}  // namespace df
