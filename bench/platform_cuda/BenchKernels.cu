#include "bench/platform_cuda/BenchKernels.h"

namespace df::bench {
namespace {

constexpr int kBlock = 256;

__global__ void kSaxpy(int n, float a, const float* x, float* y) {
    const int i = int(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < n) {
        y[i] = a * x[i] + y[i];
    }
}

__global__ void kBlockScan(int n, const int* in, int* out) {
    __shared__ int scan[kBlock];
    const int i = int(blockIdx.x * blockDim.x + threadIdx.x);
    const int t = int(threadIdx.x);
    scan[t] = i < n ? in[i] : 0;
    __syncthreads();
    for (int offset = 1; offset < kBlock; offset *= 2) {
        const int add = t >= offset ? scan[t - offset] : 0;
        __syncthreads();
        scan[t] += add;
        __syncthreads();
    }
    if (i < n) {
        out[i] = scan[t];
    }
}

__global__ void kHistogram(int n, const unsigned int* keys, unsigned int* bins) {
    const int i = int(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < n) {
        atomicAdd(&bins[keys[i] & 63u], 1u);
    }
}

unsigned int Blocks(int n) {
    return unsigned((n + kBlock - 1) / kBlock);
}

}  // namespace

void LaunchSaxpy(int n, float a, const float* x, float* y) {
    DF_LAUNCH(kSaxpy, Blocks(n), kBlock, 0, nullptr)(n, a, x, y);
}

void LaunchBlockScan(int n, const int* in, int* out) {
    DF_LAUNCH(kBlockScan, Blocks(n), kBlock, 0, nullptr)(n, in, out);
}

void LaunchHistogram(int n, const unsigned int* keys, unsigned int* bins) {
    DF_LAUNCH(kHistogram, Blocks(n), kBlock, 0, nullptr)(n, keys, bins);
}

}  // namespace df::bench
