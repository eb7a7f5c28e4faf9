// Kernels on the CPU device stand-in, serial blocks (the default), counted
// in launched threads per second.

#include <benchmark/benchmark.h>

#include <vector>

#include "bench/platform_cuda/BenchKernels.h"
#include "platform/cuda/EmulatedDevice.h"

namespace {

// Allocates device memory and copies the vector into it. The copy is done on return, so a
// temporary vector may be passed. A device must be in scope before the call, and the caller
// releases the pointer with cudaFree.
template <class T>
T* DeviceCopy(const std::vector<T>& host) {
    T* device = nullptr;
    cudaMalloc(&device, sizeof(T) * host.size());
    cudaMemcpy(device, host.data(), sizeof(T) * host.size(), cudaMemcpyHostToDevice);
    return device;
}

void BM_PlainKernel(benchmark::State& state) {
    cuda_emulation::ScopedDevice device;
    const int n = int(state.range(0));
    float* x = DeviceCopy(std::vector<float>(size_t(n), 1.0f));
    float* y = DeviceCopy(std::vector<float>(size_t(n), 2.0f));
    for (auto _ : state) {
        // Each launch adds 0.5 to every y, which starts at 2, so values change but the work per
        // launch stays the same.
        df::bench::LaunchSaxpy(n, 0.5f, x, y);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
    cudaFree(x);
    cudaFree(y);
}
BENCHMARK(BM_PlainKernel)->Arg(1 << 20);

// 2^18 values make 1024 blocks of 256 threads. With every input 1, each block's scan yields 1 to
// 256.
void BM_BarrierKernel(benchmark::State& state) {
    cuda_emulation::ScopedDevice device;
    const int n = int(state.range(0));
    int* in = DeviceCopy(std::vector<int>(size_t(n), 1));
    int* out = DeviceCopy(std::vector<int>(size_t(n), 0));
    for (auto _ : state) {
        df::bench::LaunchBlockScan(n, in, out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
    cudaFree(in);
    cudaFree(out);
}
BENCHMARK(BM_BarrierKernel)->Arg(1 << 18);

void BM_AtomicKernel(benchmark::State& state) {
    cuda_emulation::ScopedDevice device;
    const int n = int(state.range(0));
    std::vector<unsigned int> keys(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        // The unsigned product wraps modulo 2^32, and as the factor is odd no two keys are equal.
        keys[size_t(i)] = unsigned(i) * 2654435761u;
    }
    unsigned int* deviceKeys = DeviceCopy(keys);
    // The 64 entries must match the kernel's bin count. The benchmark does not clear them between
    // launches.
    unsigned int* bins = DeviceCopy(std::vector<unsigned int>(64, 0));
    for (auto _ : state) {
        df::bench::LaunchHistogram(n, deviceKeys, bins);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
    cudaFree(deviceKeys);
    cudaFree(bins);
}
BENCHMARK(BM_AtomicKernel)->Arg(1 << 20);

// With only 256 threads, the fixed cost of a launch weighs far more than in the large run of the
// same kernel. No items are reported, so the time per iteration is the time per launch.
void BM_SmallLaunch(benchmark::State& state) {
    cuda_emulation::ScopedDevice device;
    float* x = DeviceCopy(std::vector<float>(256, 1.0f));
    float* y = DeviceCopy(std::vector<float>(256, 2.0f));
    for (auto _ : state) {
        df::bench::LaunchSaxpy(256, 0.5f, x, y);
        benchmark::ClobberMemory();
    }
    cudaFree(x);
    cudaFree(y);
}
BENCHMARK(BM_SmallLaunch);

}  // namespace

BENCHMARK_MAIN();
