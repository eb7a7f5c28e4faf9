#pragma once

// Launchers of the kernels that exercise the device stand-in. Each takes
// device pointers and returns the launch's error (cudaGetLastError).

#include <cstdint>

#include "platform/cuda/CudaCompat.h"

namespace df::testing {

// Writes each thread's flat global index at its own slot of out (grid and
// block in three dimensions); out holds grid volume x block volume ints.
cudaError_t LaunchWriteIndices(dim3 grid, dim3 block, int* out);

// Stable block-wide compaction: keeps the values > threshold, each block
// writing its survivors in order to out[blockStart..] and their count to
// blockCounts[block]. Uses shared memory and block barriers.
cudaError_t LaunchCountAndScatter(const int* values, int count, int threshold, int* out,
                                  int* blockCounts, int blocks);

// Per block: the sum of its values by a shared-memory tree reduction, and
// the number of positive values through __syncthreads_count.
cudaError_t LaunchBlockSums(const float* values, int count, float* sums, int* positives,
                            int blocks);

// Every atomic the kernels use, driven by `count` threads; see the test.
struct AtomicTotals {
    int intSum;
    unsigned int unsignedSum;
    unsigned long long wideSum;
    float floatSum;
    unsigned int unsignedMin;
    unsigned long long wideMin;
    int intMax;
    int casWinners;
};
cudaError_t LaunchAtomics(int count, AtomicTotals* totals, int* exchangeSlots, int slotCount,
                          int* exchangedOut);

// Reads the module's constant table into out (one value per thread).
cudaError_t LaunchReadConstants(float* out, int count);
cudaError_t UploadConstants(const float* values, int count, cudaStream_t stream);
cudaError_t UploadConstantsAt(const float* values, int count, int offset);

// Reverses `count` floats within one block through dynamic shared memory.
cudaError_t LaunchReverseInShared(float* data, int count);

// A kernel whose thread 0 returns early while the others wait at a barrier.
cudaError_t LaunchBarrierSkippedByThreadZero(int* out);

// Calls the block barrier from the host, outside any launch.
void CallBarrierFromHost();

}  // namespace df::testing
