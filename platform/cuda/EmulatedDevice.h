#pragma once

// Test hooks of the CPU stand-in of the CUDA device. The emulated device is
// off (device count 0) until a test or the --emulated-cuda-devices flag turns
// it on, so the product takes its CPU path where no GPU exists.

#include <cstddef>

#include "platform/cuda/CudaEmulation.h"

namespace cuda_emulation {

// Runtime calls that a test can make fail.
enum class RuntimeCall {
    kGetDeviceCount,
    kMalloc,
    kFree,
    kMallocHost,
    kFreeHost,
    kMemcpy,
    kMemcpyAsync,
    kMemset,
    kMemsetAsync,
    kCopyToSymbol,
    kCopyFromSymbol,
    kStreamCreate,
    kStreamDestroy,
    kStreamSynchronize,
    kEventCreate,
    kEventDestroy,
    kEventRecord,
    kEventSynchronize,
    kEventElapsedTime,
    kDeviceSynchronize,
    kLaunch,
    kCount,
};

// 0 switches the device off: every runtime call then answers
// cudaErrorNoDevice, as the CUDA runtime does on a machine without a GPU.
void SetDeviceCount(int count);
int DeviceCount();

// Makes calls number nth .. nth + times - 1 of `call` fail with `error`
// (cudaSuccess picks the call's usual error), counted from 1 among the calls
// made after this request. A failing call changes nothing.
void FailNthCall(RuntimeCall call, int nth, int times = 1, cudaError_t error = cudaSuccess);

// How many times `call` was made since the last ResetHooks.
int CallCount(RuntimeCall call);

// Clears failure requests, call counts, the memory limit, the peak of device
// memory and the last error, and restores serial blocks. Live memory stays.
void ResetHooks();

// Bytes of device and pinned host memory, streams and events now alive.
size_t LiveDeviceBytes();
// The most device bytes that were alive at once since the last ResetHooks.
size_t PeakDeviceBytes();
size_t LivePinnedBytes();
int LiveStreams();
int LiveEvents();

// New device and pinned memory is filled with a NaN pattern, so a read of
// memory nobody wrote shows up as NaN (floats) or 0xA5 bytes.
inline constexpr unsigned int kNanFillWord = 0x7FA5A5A5u;

// Device allocations beyond this many live bytes fail (0: no limit).
void SetDeviceMemoryLimit(size_t bytes);

// Runs the blocks of a launch on several threads (for the thread sanitizer);
// off by default, or on when ONDRIX_CUDA_EMULATION_PARALLEL_BLOCKS=1.
void SetParallelBlocks(bool on);
bool ParallelBlocks();

// Removes "--emulated-cuda-devices=N" (or "--emulated-cuda-devices", N = 1)
// from the arguments and sets the device count. True when it was there.
bool ConsumeDeviceFlag(int& argc, char** argv);

// Turns the device on for one scope with fresh hooks, and off again after.
class ScopedDevice {
public:
    explicit ScopedDevice(int count = 1) {
        ResetHooks();
        SetDeviceCount(count);
    }
    ~ScopedDevice() {
        SetDeviceCount(0);
        ResetHooks();
    }
    ScopedDevice(const ScopedDevice&) = delete;
    ScopedDevice& operator=(const ScopedDevice&) = delete;
};

}  // namespace cuda_emulation
