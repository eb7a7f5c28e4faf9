#include "tests/platform_cuda/TestKernels.h"

#include "platform/cuda/CudaCompat.h"

namespace df::testing {
namespace {

constexpr int kBlock = 256;
constexpr int kConstantCount = 33;

__constant__ float c_values[kConstantCount];

__global__ void kWriteIndices(int* out) {
    const unsigned int blockLinear = (blockIdx.z * gridDim.y + blockIdx.y) * gridDim.x + blockIdx.x;
    const unsigned int threadLinear =
        (threadIdx.z * blockDim.y + threadIdx.y) * blockDim.x + threadIdx.x;
    const unsigned int threadsPerBlock = blockDim.x * blockDim.y * blockDim.z;
    const unsigned int slot = blockLinear * threadsPerBlock + threadLinear;
    atomicAdd(&out[slot], int(slot) + 1);
}

// Each thread flags its value, a Hillis-Steele scan over the block gives
// every survivor its place, and thread 0 publishes the block's count.
__global__ void kCountAndScatter(const int* values, int count, int threshold, int* out,
                                 int* blockCounts) {
    __shared__ int scan[kBlock];
    __shared__ int total;
    const int i = int(blockIdx.x * blockDim.x + threadIdx.x);
    const int t = int(threadIdx.x);
    const int keep = (i < count && values[i] > threshold) ? 1 : 0;
    if (t == 0) {
        total = 0;
    }
    scan[t] = keep;
    __syncthreads();
    if (keep != 0) {
        atomicAdd(&total, 1);
    }
    for (int offset = 1; offset < kBlock; offset *= 2) {
        const int add = t >= offset ? scan[t - offset] : 0;
        __syncthreads();
        scan[t] += add;
        __syncthreads();
    }
    if (keep != 0) {
        out[blockIdx.x * kBlock + scan[t] - 1] = values[i];
    }
    if (t == kBlock - 1) {
        blockCounts[blockIdx.x] = total;
    }
}

__global__ void kBlockSums(const float* values, int count, float* sums, int* positives) {
    __shared__ float partial[kBlock];
    const int i = int(blockIdx.x * blockDim.x + threadIdx.x);
    const float value = i < count ? values[i] : 0.0f;
    partial[threadIdx.x] = value;
    const int positive = __syncthreads_count(value > 0.0f);
    for (unsigned int half = kBlock / 2; half > 0; half /= 2) {
        if (threadIdx.x < half) {
            partial[threadIdx.x] += partial[threadIdx.x + half];
        }
        __syncthreads();
    }
    if (threadIdx.x == 0) {
        sums[blockIdx.x] = partial[0];
        positives[blockIdx.x] = positive;
    }
}

__global__ void kAtomics(int count, AtomicTotals* totals, int* exchangeSlots, int slotCount,
                         int* exchangedOut) {
    const int i = int(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= count) {
        return;
    }
    atomicAdd(&totals->intSum, i);
    atomicAdd(&totals->unsignedSum, 1u);
    atomicAdd(&totals->wideSum, (unsigned long long)i << 20);
    atomicAdd(&totals->floatSum, 0.5f);
    atomicMin(&totals->unsignedMin, (unsigned int)(count - i) * 3u);
    atomicMin(&totals->wideMin, ((unsigned long long)((i * 7919) % count) << 32) | (unsigned)i);
    atomicMax(&totals->intMax, (i * 31) % count);
    exchangedOut[i] = atomicExch(&exchangeSlots[i % slotCount], i);
    if (atomicCAS(&exchangeSlots[slotCount + (i % slotCount)], -1, i) == -1) {
        atomicAdd(&totals->casWinners, 1);
    }
}

__global__ void kReadConstants(float* out, int count) {
    const int i = int(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < count) {
        out[i] = c_values[i];
    }
}

__global__ void kReverseInShared(float* data, int count) {
    DF_DYNAMIC_SHARED(float, buffer);
    const int t = int(threadIdx.x);
    if (t < count) {
        buffer[t] = data[t];
    }
    __syncthreads();
    if (t < count) {
        data[t] = buffer[count - 1 - t];
    }
}

__global__ void kBarrierSkippedByThreadZero(int* out) {
    if (threadIdx.x == 0) {
        return;
    }
    __syncthreads();
    out[threadIdx.x] = 1;
}

int Blocks(int count) {
    return (count + kBlock - 1) / kBlock;
}

}  // namespace

cudaError_t LaunchWriteIndices(dim3 grid, dim3 block, int* out) {
    DF_LAUNCH(kWriteIndices, grid, block, 0, nullptr)(out);
    return cudaGetLastError();
}

cudaError_t LaunchCountAndScatter(const int* values, int count, int threshold, int* out,
                                  int* blockCounts, int blocks) {
    DF_LAUNCH(kCountAndScatter, blocks, kBlock, 0, nullptr)
    (values, count, threshold, out, blockCounts);
    return cudaGetLastError();
}

cudaError_t LaunchBlockSums(const float* values, int count, float* sums, int* positives,
                            int blocks) {
    DF_LAUNCH(kBlockSums, blocks, kBlock, 0, nullptr)(values, count, sums, positives);
    return cudaGetLastError();
}

cudaError_t LaunchAtomics(int count, AtomicTotals* totals, int* exchangeSlots, int slotCount,
                          int* exchangedOut) {
    DF_LAUNCH(kAtomics, Blocks(count), kBlock, 0, nullptr)
    (count, totals, exchangeSlots, slotCount, exchangedOut);
    return cudaGetLastError();
}

cudaError_t LaunchReadConstants(float* out, int count) {
    DF_LAUNCH(kReadConstants, Blocks(count), kBlock, 0, nullptr)(out, count);
    return cudaGetLastError();
}

cudaError_t UploadConstants(const float* values, int count, cudaStream_t stream) {
    return cudaMemcpyToSymbolAsync(c_values, values, sizeof(float) * size_t(count), 0,
                                   cudaMemcpyHostToDevice, stream);
}

cudaError_t UploadConstantsAt(const float* values, int count, int offset) {
    return cudaMemcpyToSymbol(c_values, values, sizeof(float) * size_t(count),
                              sizeof(float) * size_t(offset));
}

cudaError_t LaunchReverseInShared(float* data, int count) {
    DF_LAUNCH(kReverseInShared, 1, count, sizeof(float) * size_t(count), nullptr)(data, count);
    return cudaGetLastError();
}

cudaError_t LaunchBarrierSkippedByThreadZero(int* out) {
    DF_LAUNCH(kBarrierSkippedByThreadZero, 1, 64, 0, nullptr)(out);
    return cudaGetLastError();
}

#if DF_EMULATED_CUDA
void CallBarrierFromHost() {
    __syncthreads();
}
#endif

}  // namespace df::testing
