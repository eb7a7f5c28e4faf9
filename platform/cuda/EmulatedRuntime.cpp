// The emulated CUDA runtime: device memory, pinned memory, copies and fills,
// symbols, streams, events, errors and the test hooks. Everything a stream
// would queue runs when it is issued, so streams are always idle.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "platform/cuda/RuntimeState.h"

// With nothing to queue, a stream is little more than an identity: what counts is whether its
// address is in Runtime::streams.
struct CUstream_st {
    unsigned int flags = 0;
};

struct CUevent_st {
    unsigned int flags = 0;
    // Stays false until cudaEventRecord; cudaEventElapsedTime refuses an event without it, because
    // time holds no reading yet.
    bool recorded = false;
    std::chrono::steady_clock::time_point time;
};

namespace cuda_emulation {
namespace {

// Aligned new and delete must be given the same value, so Allocate, Release and cudaDeviceReset
// all use this constant.
constexpr size_t kAllocationAlignment = 256;
// A reported size only. Allocate does not enforce it; the one bound it checks is
// Runtime::memoryLimit. The cast comes before the shift because 8 << 30 does not fit a 32-bit int.
constexpr size_t kDeviceMemoryBytes = size_t(8) << 30;
// Sizes the arrays indexed by RuntimeCall, so each kind that is passed to EnterCall must have a
// value below kCount.
constexpr int kCallKinds = int(RuntimeCall::kCount);

struct Allocation {
    size_t bytes = 0;
    bool pinned = false;
};

// Calls numbered [first, end) of one kind fail with `error`.
struct FailureRequest {
    // The default range [0, 0) is empty, so a kind without a request does not fail.
    int first = 0;
    int end = 0;
    cudaError_t error = cudaSuccess;
};

struct Runtime {
    // Guards the fields below. It is not recursive: helpers that lock it themselves, such as
    // IsLiveStream, IsLiveEvent and IsDeviceRange, must not be called while it is held.
    std::mutex mutex;
    // Keyed by start address and kept in order, which FindAllocation needs to find the block
    // around an inner pointer. Device and pinned blocks share the map.
    std::map<uintptr_t, Allocation> allocations;
    // Sum of the bytes of the live blocks that are not pinned. It must change under the same lock
    // as the map, or the limit check and the test hooks would disagree with it.
    size_t deviceBytes = 0;
    // The most device bytes alive at once since the hooks were last reset.
    size_t peakDeviceBytes = 0;
    size_t pinnedBytes = 0;
    std::unordered_set<CUstream_st*> streams;
    std::unordered_set<CUevent_st*> events;
    // Calls of each kind since the last ResetHooks, including those that were made to fail.
    std::array<int, kCallKinds> calls{};
    std::array<FailureRequest, kCallKinds> failures{};
    // Zero means no limit.
    size_t memoryLimit = 0;
};

// A local static is built on first use, so the state is ready even for a call made while other
// globals are still being initialised.
Runtime& State() {
    static Runtime runtime;
    return runtime;
}

// Starts at zero, so until SetDeviceCount is called the runtime behaves like a machine without a
// device.
std::atomic<int> gDeviceCount{0};
// Each OS thread has its own last error and current device; an error raised on one thread is not
// seen by cudaGetLastError on another.
thread_local cudaError_t tLastError = cudaSuccess;
thread_local int tCurrentDevice = 0;

bool ParallelBlocksFromEnvironment() {
    const char* value = std::getenv("ONDRIX_CUDA_EMULATION_PARALLEL_BLOCKS");
    // Only the exact text "1" turns the mode on; unset, empty or "true" leave it off.
    return value != nullptr && std::string_view(value) == "1";
}

std::atomic<bool>& ParallelBlocksFlag() {
    // The environment is read once, on first use. After that the flag changes only through
    // SetParallelBlocks and ResetHooks.
    static std::atomic<bool> flag{ParallelBlocksFromEnvironment()};
    return flag;
}

// Picks the error for a FailNthCall request that names none.
cudaError_t UsualError(RuntimeCall call) {
    switch (call) {
        case RuntimeCall::kGetDeviceCount:
            return cudaErrorNoDevice;
        case RuntimeCall::kMalloc:
        case RuntimeCall::kMallocHost:
        case RuntimeCall::kStreamCreate:
        case RuntimeCall::kEventCreate:
            return cudaErrorMemoryAllocation;
        default:
            return cudaErrorLaunchFailure;
    }
}

// New memory gets a recognisable pattern instead of zeros, so code that wrongly counts on cleared
// memory shows up. For 10 bytes, two 4-byte words fill offsets 0 to 7 and the last 2 bytes are
// 0xA5.
void FillWithNanPattern(void* memory, size_t bytes) {
    auto* out = static_cast<unsigned char*>(memory);
    const unsigned int word = kNanFillWord;
    size_t done = 0;
    for (; done + sizeof word <= bytes; done += sizeof word) {
        std::memcpy(out + done, &word, sizeof word);
    }
    std::memset(out + done, 0xA5, bytes - done);
}

// The allocation that holds [address, address + bytes), or null.
const Allocation* FindAllocation(const Runtime& runtime, const void* address, size_t bytes) {
    const auto start = reinterpret_cast<uintptr_t>(address);
    // upper_bound finds the first block that starts after the address, so the block before it is
    // the only candidate. With blocks at 1000 (100 bytes) and 2000, address 1050 steps back to
    // 1000; 50 bytes fit, 60 do not.
    auto it = runtime.allocations.upper_bound(start);
    // The map is empty or every block starts after the address.
    if (it == runtime.allocations.begin()) {
        return nullptr;
    }
    --it;
    const uintptr_t end = it->first + it->second.bytes;
    if (start >= end && !(start == it->first && bytes == 0)) {
        return nullptr;
    }
    // Compares with the room left instead of computing start + bytes, which could wrap for a huge
    // size.
    if (bytes > end - start) {
        return nullptr;
    }
    return &it->second;
}

// True only if the whole range lies in one device block. Pinned memory counts as host memory here.
bool IsDeviceRange(const void* address, size_t bytes) {
    Runtime& runtime = State();
    std::lock_guard lock(runtime.mutex);
    const Allocation* allocation = FindAllocation(runtime, address, bytes);
    return allocation != nullptr && !allocation->pinned;
}

// A pointer into device memory must not be used as host memory, and the
// reverse: the runtime rejects a copy whose direction does not match.
bool IsInDeviceMemory(const void* address) {
    // A range of zero bytes tests just the address itself.
    return IsDeviceRange(address, 0);
}

bool SideMatches(const void* address, size_t bytes, bool device) {
    // The two sides are checked differently. A device range must fit in one tracked block, but
    // ordinary host memory is not tracked, so for the host side it is only checked that the start
    // is not in device memory.
    return device ? IsDeviceRange(address, bytes) : !IsInDeviceMemory(address);
}

cudaError_t CheckCopy(void* destination, const void* source, size_t bytes, cudaMemcpyKind kind) {
    // Comes first, so an empty copy succeeds even with null pointers or an unknown kind.
    if (bytes == 0) {
        return cudaSuccess;
    }
    if (destination == nullptr || source == nullptr) {
        return cudaErrorInvalidValue;
    }
    switch (kind) {
        case cudaMemcpyHostToHost:
        case cudaMemcpyHostToDevice:
        case cudaMemcpyDeviceToHost:
        case cudaMemcpyDeviceToDevice: {
            const bool sourceOnDevice =
                kind == cudaMemcpyDeviceToHost || kind == cudaMemcpyDeviceToDevice;
            const bool destinationOnDevice =
                kind == cudaMemcpyHostToDevice || kind == cudaMemcpyDeviceToDevice;
            if (!SideMatches(source, bytes, sourceOnDevice) ||
                !SideMatches(destination, bytes, destinationOnDevice)) {
                return cudaErrorInvalidValue;
            }
            return cudaSuccess;
        }
        // The caller names no direction, so there is nothing to compare. Device memory is ordinary
        // process memory here, and the same memmove serves all four directions.
        case cudaMemcpyDefault:
            return cudaSuccess;
    }
    // Reached only by a value that is none of the kinds above.
    return cudaErrorInvalidMemcpyDirection;
}

cudaError_t Copy(RuntimeCall call, void* destination, const void* source, size_t bytes,
                 cudaMemcpyKind kind, cudaStream_t stream) {
    // EnterCall has already reported its error, so it is returned as it is; errors found later go
    // through Report.
    if (const cudaError_t error = EnterCall(call); error != cudaSuccess) {
        return error;
    }
    if (!IsLiveStream(stream)) {
        return Report(cudaErrorInvalidResourceHandle);
    }
    if (const cudaError_t error = CheckCopy(destination, source, bytes, kind);
        error != cudaSuccess) {
        return Report(error);
    }
    if (bytes > 0) {
        // memmove, unlike memcpy, permits ranges that overlap.
        std::memmove(destination, source, bytes);
    }
    return cudaSuccess;
}

cudaError_t Fill(RuntimeCall call, void* destination, int value, size_t bytes,
                 cudaStream_t stream) {
    if (const cudaError_t error = EnterCall(call); error != cudaSuccess) {
        return error;
    }
    if (!IsLiveStream(stream)) {
        return Report(cudaErrorInvalidResourceHandle);
    }
    // An empty fill succeeds whatever the destination, but only after the stream has been checked.
    if (bytes == 0) {
        return cudaSuccess;
    }
    // Fills accept device memory only; a pinned block is refused, as is a range that runs past the
    // end of its block.
    if (destination == nullptr || !IsDeviceRange(destination, bytes)) {
        return Report(cudaErrorInvalidValue);
    }
    // memset uses the low byte of value, so 0x1FF fills with 0xFF.
    std::memset(destination, value, bytes);
    return cudaSuccess;
}

cudaError_t Allocate(RuntimeCall call, void** pointer, size_t bytes, bool pinned) {
    if (const cudaError_t error = EnterCall(call); error != cudaSuccess) {
        return error;
    }
    if (pointer == nullptr) {
        return Report(cudaErrorInvalidValue);
    }
    *pointer = nullptr;
    // An empty request succeeds with a null pointer and leaves no entry. Release accepts null in
    // turn, so such a pair of calls balances.
    if (bytes == 0) {
        return cudaSuccess;
    }
    Runtime& runtime = State();
    {
        std::lock_guard lock(runtime.mutex);
        // The room left is the limit minus the live bytes. With a limit of 1000, 300 live bytes
        // leave 700; if 1200 are live because the limit was lowered later, min() makes the room 0
        // instead of letting it wrap. Pinned memory is not limited.
        if (!pinned && runtime.memoryLimit != 0 &&
            bytes > runtime.memoryLimit - std::min(runtime.memoryLimit, runtime.deviceBytes)) {
            return Report(cudaErrorMemoryAllocation);
        }
    }
    // The nothrow form returns null, so exhausted host memory becomes a CUDA error code instead of
    // an exception.
    void* memory = ::operator new(bytes, std::align_val_t(kAllocationAlignment), std::nothrow);
    if (memory == nullptr) {
        return Report(cudaErrorMemoryAllocation);
    }
    // The block is filled before its address is published, and without the lock, so a large fill
    // does not hold up other threads.
    FillWithNanPattern(memory, bytes);
    std::lock_guard lock(runtime.mutex);
    runtime.allocations[reinterpret_cast<uintptr_t>(memory)] = Allocation{bytes, pinned};
    (pinned ? runtime.pinnedBytes : runtime.deviceBytes) += bytes;
    runtime.peakDeviceBytes = std::max(runtime.peakDeviceBytes, runtime.deviceBytes);
    *pointer = memory;
    return cudaSuccess;
}

cudaError_t Release(RuntimeCall call, void* pointer, bool pinned) {
    if (const cudaError_t error = EnterCall(call); error != cudaSuccess) {
        return error;
    }
    if (pointer == nullptr) {
        return cudaSuccess;
    }
    Runtime& runtime = State();
    {
        std::lock_guard lock(runtime.mutex);
        // Only the exact start address matches, so an inner pointer is refused. The kind must
        // match too: cudaFree rejects a pinned block and cudaFreeHost a device block.
        const auto it = runtime.allocations.find(reinterpret_cast<uintptr_t>(pointer));
        if (it == runtime.allocations.end() || it->second.pinned != pinned) {
            return Report(cudaErrorInvalidValue);
        }
        (pinned ? runtime.pinnedBytes : runtime.deviceBytes) -= it->second.bytes;
        // The entry goes before the memory does. In the other order another thread could be given
        // the same address in between, and its new entry would be erased here.
        runtime.allocations.erase(it);
    }
    ::operator delete(pointer, std::align_val_t(kAllocationAlignment));
    return cudaSuccess;
}

bool IsLiveEvent(cudaEvent_t event) {
    Runtime& runtime = State();
    std::lock_guard lock(runtime.mutex);
    // The handle is looked up by address and not dereferenced, so a destroyed one can be tested.
    return event != nullptr && runtime.events.count(event) != 0;
}

}  // namespace

// Success leaves an earlier error in place, so the last error survives later good calls until
// cudaGetLastError clears it.
cudaError_t Report(cudaError_t error) {
    if (error != cudaSuccess) {
        tLastError = error;
    }
    return error;
}

// The common gate of the counted calls: it counts, then decides whether the call may go on. A
// caller that gets an error must return at once, before it changes anything.
cudaError_t EnterCall(RuntimeCall call) {
    Runtime& runtime = State();
    cudaError_t error = cudaSuccess;
    {
        std::lock_guard lock(runtime.mutex);
        // Numbers start at 1 and rise even when the call is about to fail, so a request that
        // covers calls 2 and 3 runs out after two failures.
        const int number = ++runtime.calls[size_t(call)];
        const FailureRequest& failure = runtime.failures[size_t(call)];
        // A missing device outranks a requested failure. The device count query is exempt and
        // reports the missing device itself.
        if (call != RuntimeCall::kGetDeviceCount && gDeviceCount.load() == 0) {
            error = cudaErrorNoDevice;
        } else if (number >= failure.first && number < failure.end) {
            error = failure.error;
        }
    }
    return Report(error);
}

bool IsLiveStream(cudaStream_t stream) {
    // Null stands for the default stream, which exists without being created.
    if (stream == nullptr) {
        return true;
    }
    Runtime& runtime = State();
    std::lock_guard lock(runtime.mutex);
    return runtime.streams.count(stream) != 0;
}

// A symbol's storage is not in the allocation map, so its bounds come from symbolBytes, and only
// the buffer is checked against the map.
cudaError_t CopySymbol(void* symbol, size_t symbolBytes, void* buffer, size_t bytes, size_t offset,
                       cudaMemcpyKind kind, bool toSymbol, cudaStream_t stream, bool async) {
    const RuntimeCall call = toSymbol ? RuntimeCall::kCopyToSymbol : RuntimeCall::kCopyFromSymbol;
    if (const cudaError_t error = EnterCall(call); error != cudaSuccess) {
        return error;
    }
    // The stream is looked at only for the asynchronous form.
    if (async && !IsLiveStream(stream)) {
        return Report(cudaErrorInvalidResourceHandle);
    }
    // The offset is tested first so that the subtraction cannot wrap. For a 16-byte symbol at
    // offset 12, 4 bytes fit and 8 are refused.
    if (offset > symbolBytes || bytes > symbolBytes - offset || (bytes > 0 && buffer == nullptr)) {
        return Report(cudaErrorInvalidValue);
    }
    const bool bufferOnDevice = kind == cudaMemcpyDeviceToDevice;
    // The symbol counts as device memory, so host-to-device fits only a copy into it and
    // device-to-host only a copy out of it. Unlike in CheckCopy, the direction is tested for empty
    // copies too.
    const bool directionFits =
        kind == cudaMemcpyDefault || kind == cudaMemcpyDeviceToDevice ||
        (toSymbol ? kind == cudaMemcpyHostToDevice : kind == cudaMemcpyDeviceToHost);
    if (!directionFits) {
        return Report(cudaErrorInvalidMemcpyDirection);
    }
    if (bytes > 0 && kind != cudaMemcpyDefault && !SideMatches(buffer, bytes, bufferOnDevice)) {
        return Report(cudaErrorInvalidValue);
    }
    if (bytes > 0) {
        unsigned char* inSymbol = static_cast<unsigned char*>(symbol) + offset;
        if (toSymbol) {
            std::memmove(inSymbol, buffer, bytes);
        } else {
            std::memmove(buffer, inSymbol, bytes);
        }
    }
    return cudaSuccess;
}

// --- Test hooks -------------------------------------------------------------

void SetDeviceCount(int count) {
    // Negative counts become zero, which means no device.
    gDeviceCount.store(std::max(count, 0));
}
int DeviceCount() {
    return gDeviceCount.load();
}

// Counts from now, not from the last reset, and replaces an earlier request for the same kind.
void FailNthCall(RuntimeCall call, int nth, int times, cudaError_t error) {
    Runtime& runtime = State();
    std::lock_guard lock(runtime.mutex);
    FailureRequest& failure = runtime.failures[size_t(call)];
    // After 3 calls, nth = 2 and times = 2 give the range [5, 7), so calls 5 and 6 fail. An nth
    // below 1 means the next call, and times of zero or less gives an empty range.
    failure.first = runtime.calls[size_t(call)] + std::max(nth, 1);
    failure.end = failure.first + std::max(times, 0);
    failure.error = error == cudaSuccess ? UsualError(call) : error;
}

int CallCount(RuntimeCall call) {
    Runtime& runtime = State();
    std::lock_guard lock(runtime.mutex);
    return runtime.calls[size_t(call)];
}

// Resets what the hooks changed, not what the program holds: allocations, streams, events and the
// device count stay.
void ResetHooks() {
    Runtime& runtime = State();
    {
        std::lock_guard lock(runtime.mutex);
        runtime.calls.fill(0);
        runtime.failures.fill(FailureRequest{});
        runtime.memoryLimit = 0;
        // The peak restarts from what is still alive, so it does not fall below the current use.
        runtime.peakDeviceBytes = runtime.deviceBytes;
    }
    ParallelBlocksFlag().store(ParallelBlocksFromEnvironment());
    // Clears the last error of the calling thread only.
    tLastError = cudaSuccess;
}

size_t LiveDeviceBytes() {
    Runtime& runtime = State();
    std::lock_guard lock(runtime.mutex);
    return runtime.deviceBytes;
}

size_t PeakDeviceBytes() {
    Runtime& runtime = State();
    std::lock_guard lock(runtime.mutex);
    return runtime.peakDeviceBytes;
}

size_t LivePinnedBytes() {
    Runtime& runtime = State();
    std::lock_guard lock(runtime.mutex);
    return runtime.pinnedBytes;
}

int LiveStreams() {
    Runtime& runtime = State();
    std::lock_guard lock(runtime.mutex);
    // The default stream is not in the set, so it is not counted.
    return int(runtime.streams.size());
}

int LiveEvents() {
    Runtime& runtime = State();
    std::lock_guard lock(runtime.mutex);
    return int(runtime.events.size());
}

void SetDeviceMemoryLimit(size_t bytes) {
    Runtime& runtime = State();
    std::lock_guard lock(runtime.mutex);
    // Applies to later allocations. Blocks already alive stay, even if they exceed the new limit.
    runtime.memoryLimit = bytes;
}

void SetParallelBlocks(bool on) {
    // LaunchKernel reads the flag once per launch, so a change takes effect with the next launch.
    ParallelBlocksFlag().store(on);
}
bool ParallelBlocks() {
    return ParallelBlocksFlag().load();
}

// Removes each occurrence of the flag from argv and sets the device count from it; if it is given
// more than once, the last one wins.
bool ConsumeDeviceFlag(int& argc, char** argv) {
    constexpr std::string_view kFlag = "--emulated-cuda-devices";
    bool found = false;
    int kept = 0;
    for (int i = 0; i < argc; ++i) {
        const std::string_view argument = argv[i] != nullptr ? argv[i] : "";
        // The program name is skipped. The flag must end there or be followed by '=', so a longer
        // option that merely begins with the same text is kept.
        if (i > 0 && argument.substr(0, kFlag.size()) == kFlag &&
            (argument.size() == kFlag.size() || argument[kFlag.size()] == '=')) {
            int count = 1;
            // The bare flag, or one with nothing after '=', means one device. "=2" gives 2, and
            // text that is not a number gives 0 through atoi.
            if (argument.size() > kFlag.size() + 1) {
                count = std::atoi(std::string(argument.substr(kFlag.size() + 1)).c_str());
            }
            SetDeviceCount(count);
            found = true;
            continue;
        }
        // Moves the kept arguments forward in place. kept does not pass i, so no unread entry is
        // overwritten.
        argv[kept++] = argv[i];
    }
    if (kept < argc) {
        // Keeps the rule that argv ends with a null pointer after it has been shortened.
        argv[kept] = nullptr;
    }
    argc = kept;
    return found;
}

}  // namespace cuda_emulation

using cuda_emulation::EnterCall;
using cuda_emulation::Report;
using cuda_emulation::RuntimeCall;

// --- Device ------------------------------------------------------------------

cudaError_t cudaGetDeviceCount(int* count) {
    // A null argument is refused before EnterCall, so such a call is not counted. Past this point
    // the count is set to 0 first, so that a failure leaves a defined value.
    if (count == nullptr) {
        return Report(cudaErrorInvalidValue);
    }
    *count = 0;
    if (const cudaError_t error = EnterCall(RuntimeCall::kGetDeviceCount); error != cudaSuccess) {
        return error;
    }
    const int devices = cuda_emulation::DeviceCount();
    // Needed here because EnterCall lets this kind through without a device.
    if (devices == 0) {
        return Report(cudaErrorNoDevice);
    }
    *count = devices;
    return cudaSuccess;
}

cudaError_t cudaSetDevice(int device) {
    // This call bypasses EnterCall, so it is not counted and FailNthCall cannot make it fail; the
    // device check is therefore made here.
    const int devices = cuda_emulation::DeviceCount();
    if (devices == 0) {
        return Report(cudaErrorNoDevice);
    }
    if (device < 0 || device >= devices) {
        return Report(cudaErrorInvalidDevice);
    }
    cuda_emulation::tCurrentDevice = device;
    return cudaSuccess;
}

cudaError_t cudaGetDevice(int* device) {
    if (device == nullptr) {
        return Report(cudaErrorInvalidValue);
    }
    if (cuda_emulation::DeviceCount() == 0) {
        return Report(cudaErrorNoDevice);
    }
    *device = cuda_emulation::tCurrentDevice;
    return cudaSuccess;
}

cudaError_t cudaGetDeviceProperties(cudaDeviceProp* properties, int device) {
    if (properties == nullptr) {
        return Report(cudaErrorInvalidValue);
    }
    const int devices = cuda_emulation::DeviceCount();
    if (devices == 0) {
        return Report(cudaErrorNoDevice);
    }
    if (device < 0 || device >= devices) {
        return Report(cudaErrorInvalidDevice);
    }
    *properties = cudaDeviceProp{};
    std::snprintf(properties->name, sizeof properties->name, "Ondrix emulated CUDA device");
    properties->totalGlobalMem = cuda_emulation::kDeviceMemoryBytes;
    // From here to the grid sizes, the values must agree with the launch limits, or a program that
    // sizes its blocks by them would have its launches refused.
    properties->sharedMemPerBlock = 48 * 1024;
    properties->warpSize = 32;
    properties->maxThreadsPerBlock = 1024;
    properties->maxThreadsDim[0] = 1024;
    properties->maxThreadsDim[1] = 1024;
    properties->maxThreadsDim[2] = 64;
    properties->maxGridSize[0] = 0x7FFFFFFF;
    properties->maxGridSize[1] = 65535;
    properties->maxGridSize[2] = 65535;
    // hardware_concurrency may return 0 when the number is unknown, so at least 1 is reported.
    properties->multiProcessorCount = int(std::max(1u, std::thread::hardware_concurrency()));
    properties->major = 7;
    properties->minor = 5;
    return cudaSuccess;
}

cudaError_t cudaDeviceSynchronize() {
    // There is nothing to wait for; the call exists to be counted and to fail on request.
    return EnterCall(RuntimeCall::kDeviceSynchronize);
}

// Frees every tracked block, pinned ones included, and every stream and event, so all earlier
// pointers and handles become invalid. Call counts, failure requests, the limit and the peak are
// kept.
cudaError_t cudaDeviceReset() {
    if (cuda_emulation::DeviceCount() == 0) {
        return Report(cudaErrorNoDevice);
    }
    cuda_emulation::Runtime& runtime = cuda_emulation::State();
    // Held to the end, so no other thread sees a map that still lists freed blocks.
    std::lock_guard lock(runtime.mutex);
    for (const auto& [address, allocation] : runtime.allocations) {
        ::operator delete(reinterpret_cast<void*>(address),
                          std::align_val_t(cuda_emulation::kAllocationAlignment));
    }
    runtime.allocations.clear();
    // Both totals must be cleared together with the map, or freed blocks would still count against
    // the limit.
    runtime.deviceBytes = 0;
    runtime.pinnedBytes = 0;
    for (CUstream_st* stream : runtime.streams) {
        delete stream;
    }
    runtime.streams.clear();
    for (CUevent_st* event : runtime.events) {
        delete event;
    }
    runtime.events.clear();
    return cudaSuccess;
}

// Reading clears the error of this thread, so a second call returns cudaSuccess;
// cudaPeekAtLastError leaves it in place.
cudaError_t cudaGetLastError() {
    const cudaError_t error = cuda_emulation::tLastError;
    cuda_emulation::tLastError = cudaSuccess;
    return error;
}

cudaError_t cudaPeekAtLastError() {
    return cuda_emulation::tLastError;
}

const char* cudaGetErrorName(cudaError_t error) {
    // Without a default case, a compiler with switch warnings on can point out an enumerator that
    // has no name here. Values outside the enumeration fall through to the last return.
    switch (error) {
        case cudaSuccess:
            return "cudaSuccess";
        case cudaErrorInvalidValue:
            return "cudaErrorInvalidValue";
        case cudaErrorMemoryAllocation:
            return "cudaErrorMemoryAllocation";
        case cudaErrorInitializationError:
            return "cudaErrorInitializationError";
        case cudaErrorInvalidConfiguration:
            return "cudaErrorInvalidConfiguration";
        case cudaErrorInvalidSymbol:
            return "cudaErrorInvalidSymbol";
        case cudaErrorInvalidDevicePointer:
            return "cudaErrorInvalidDevicePointer";
        case cudaErrorInvalidMemcpyDirection:
            return "cudaErrorInvalidMemcpyDirection";
        case cudaErrorNoDevice:
            return "cudaErrorNoDevice";
        case cudaErrorInvalidDevice:
            return "cudaErrorInvalidDevice";
        case cudaErrorInvalidResourceHandle:
            return "cudaErrorInvalidResourceHandle";
        case cudaErrorNotReady:
            return "cudaErrorNotReady";
        case cudaErrorLaunchFailure:
            return "cudaErrorLaunchFailure";
        case cudaErrorUnknown:
            return "cudaErrorUnknown";
    }
    return "cudaErrorUnknown";
}

const char* cudaGetErrorString(cudaError_t error) {
    switch (error) {
        case cudaSuccess:
            return "no error";
        case cudaErrorInvalidValue:
            return "invalid argument";
        case cudaErrorMemoryAllocation:
            return "out of memory";
        case cudaErrorInitializationError:
            return "initialization error";
        case cudaErrorInvalidConfiguration:
            return "invalid configuration argument";
        case cudaErrorInvalidSymbol:
            return "invalid device symbol";
        case cudaErrorInvalidDevicePointer:
            return "invalid device pointer";
        case cudaErrorInvalidMemcpyDirection:
            return "invalid copy direction for memcpy";
        case cudaErrorNoDevice:
            return "no CUDA-capable device is detected";
        case cudaErrorInvalidDevice:
            return "invalid device ordinal";
        case cudaErrorInvalidResourceHandle:
            return "invalid resource handle";
        case cudaErrorNotReady:
            return "device not ready";
        case cudaErrorLaunchFailure:
            return "unspecified launch failure";
        case cudaErrorUnknown:
            return "unknown error";
    }
    return "unknown error";
}

cudaError_t cudaMemGetInfo(size_t* freeBytes, size_t* totalBytes) {
    if (freeBytes == nullptr || totalBytes == nullptr) {
        return Report(cudaErrorInvalidValue);
    }
    if (cuda_emulation::DeviceCount() == 0) {
        return Report(cudaErrorNoDevice);
    }
    cuda_emulation::Runtime& runtime = cuda_emulation::State();
    std::lock_guard lock(runtime.mutex);
    // A set limit replaces the nominal size, so the free figure matches what Allocate would
    // accept: limit 1000 with 300 live gives 700 free, and with 1200 live gives 0.
    const size_t total =
        runtime.memoryLimit != 0 ? runtime.memoryLimit : cuda_emulation::kDeviceMemoryBytes;
    *totalBytes = total;
    *freeBytes = total - std::min(total, runtime.deviceBytes);
    return cudaSuccess;
}

// --- Memory ------------------------------------------------------------------

cudaError_t cudaMalloc(void** pointer, size_t bytes) {
    return cuda_emulation::Allocate(RuntimeCall::kMalloc, pointer, bytes, false);
}

cudaError_t cudaFree(void* pointer) {
    return cuda_emulation::Release(RuntimeCall::kFree, pointer, false);
}

cudaError_t cudaMallocHost(void** pointer, size_t bytes) {
    return cuda_emulation::Allocate(RuntimeCall::kMallocHost, pointer, bytes, true);
}

// The flags are ignored. This call shares its counter with cudaMallocHost, so a failure request
// for that kind counts both.
cudaError_t cudaHostAlloc(void** pointer, size_t bytes, unsigned int) {
    return cuda_emulation::Allocate(RuntimeCall::kMallocHost, pointer, bytes, true);
}

cudaError_t cudaFreeHost(void* pointer) {
    return cuda_emulation::Release(RuntimeCall::kFreeHost, pointer, true);
}

cudaError_t cudaMemcpy(void* destination, const void* source, size_t bytes, cudaMemcpyKind kind) {
    // The null stream passes the stream check, so the synchronous form needs no case of its own in
    // Copy.
    return cuda_emulation::Copy(RuntimeCall::kMemcpy, destination, source, bytes, kind, nullptr);
}

cudaError_t cudaMemcpyAsync(void* destination, const void* source, size_t bytes,
                            cudaMemcpyKind kind, cudaStream_t stream) {
    // The bytes are copied before this returns. Its own call kind lets tests count it, or make it
    // fail, apart from cudaMemcpy.
    return cuda_emulation::Copy(RuntimeCall::kMemcpyAsync, destination, source, bytes, kind,
                                stream);
}

cudaError_t cudaMemset(void* destination, int value, size_t bytes) {
    return cuda_emulation::Fill(RuntimeCall::kMemset, destination, value, bytes, nullptr);
}

cudaError_t cudaMemsetAsync(void* destination, int value, size_t bytes, cudaStream_t stream) {
    return cuda_emulation::Fill(RuntimeCall::kMemsetAsync, destination, value, bytes, stream);
}

// --- Streams -----------------------------------------------------------------

cudaError_t cudaStreamCreateWithFlags(cudaStream_t* stream, unsigned int flags) {
    if (stream == nullptr) {
        return Report(cudaErrorInvalidValue);
    }
    if (const cudaError_t error = EnterCall(RuntimeCall::kStreamCreate); error != cudaSuccess) {
        return error;
    }
    // Created only after EnterCall has agreed, so a requested failure leaves no object behind.
    auto* created = new CUstream_st{flags};
    cuda_emulation::Runtime& runtime = cuda_emulation::State();
    std::lock_guard lock(runtime.mutex);
    runtime.streams.insert(created);
    *stream = created;
    return cudaSuccess;
}

cudaError_t cudaStreamCreate(cudaStream_t* stream) {
    return cudaStreamCreateWithFlags(stream, cudaStreamDefault);
}

cudaError_t cudaStreamDestroy(cudaStream_t stream) {
    if (const cudaError_t error = EnterCall(RuntimeCall::kStreamDestroy); error != cudaSuccess) {
        return error;
    }
    cuda_emulation::Runtime& runtime = cuda_emulation::State();
    {
        std::lock_guard lock(runtime.mutex);
        // The default stream cannot be destroyed. The result of erase decides who deletes: if two
        // threads destroy one handle, only one gets a nonzero count.
        if (stream == nullptr || runtime.streams.erase(stream) == 0) {
            return Report(cudaErrorInvalidResourceHandle);
        }
    }
    delete stream;
    return cudaSuccess;
}

cudaError_t cudaStreamSynchronize(cudaStream_t stream) {
    if (const cudaError_t error = EnterCall(RuntimeCall::kStreamSynchronize);
        error != cudaSuccess) {
        return error;
    }
    // Earlier work has already run, so all that is left is to check the handle.
    return cuda_emulation::IsLiveStream(stream) ? cudaSuccess
                                                : Report(cudaErrorInvalidResourceHandle);
}

cudaError_t cudaStreamQuery(cudaStream_t stream) {
    // Queries are not counted, so the device check that EnterCall would make is done here.
    // cudaErrorNotReady is not returned.
    if (cuda_emulation::DeviceCount() == 0) {
        return Report(cudaErrorNoDevice);
    }
    return cuda_emulation::IsLiveStream(stream) ? cudaSuccess
                                                : Report(cudaErrorInvalidResourceHandle);
}

cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event, unsigned int) {
    if (cuda_emulation::DeviceCount() == 0) {
        return Report(cudaErrorNoDevice);
    }
    // No wait is needed, since whatever came before the event has already run. An event that was
    // not recorded is accepted.
    if (!cuda_emulation::IsLiveStream(stream) || !cuda_emulation::IsLiveEvent(event)) {
        return Report(cudaErrorInvalidResourceHandle);
    }
    return cudaSuccess;
}

// --- Events ------------------------------------------------------------------

cudaError_t cudaEventCreateWithFlags(cudaEvent_t* event, unsigned int flags) {
    if (event == nullptr) {
        return Report(cudaErrorInvalidValue);
    }
    if (const cudaError_t error = EnterCall(RuntimeCall::kEventCreate); error != cudaSuccess) {
        return error;
    }
    // Value initialisation leaves recorded false, so a new event has no time until
    // cudaEventRecord.
    auto* created = new CUevent_st{};
    created->flags = flags;
    cuda_emulation::Runtime& runtime = cuda_emulation::State();
    std::lock_guard lock(runtime.mutex);
    runtime.events.insert(created);
    *event = created;
    return cudaSuccess;
}

cudaError_t cudaEventCreate(cudaEvent_t* event) {
    return cudaEventCreateWithFlags(event, cudaEventDefault);
}

cudaError_t cudaEventDestroy(cudaEvent_t event) {
    if (const cudaError_t error = EnterCall(RuntimeCall::kEventDestroy); error != cudaSuccess) {
        return error;
    }
    cuda_emulation::Runtime& runtime = cuda_emulation::State();
    {
        std::lock_guard lock(runtime.mutex);
        // Erased under the lock and deleted after it, as for streams, so the handle stops being
        // live before its memory goes.
        if (event == nullptr || runtime.events.erase(event) == 0) {
            return Report(cudaErrorInvalidResourceHandle);
        }
    }
    delete event;
    return cudaSuccess;
}

cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream) {
    if (const cudaError_t error = EnterCall(RuntimeCall::kEventRecord); error != cudaSuccess) {
        return error;
    }
    // Must come before the writes below, which would otherwise touch a null or destroyed event.
    if (!cuda_emulation::IsLiveEvent(event) || !cuda_emulation::IsLiveStream(stream)) {
        return Report(cudaErrorInvalidResourceHandle);
    }
    // Work issued earlier on the stream has finished by now, so the present time marks its end.
    // Recording again replaces the earlier time.
    event->time = std::chrono::steady_clock::now();
    event->recorded = true;
    return cudaSuccess;
}

cudaError_t cudaEventSynchronize(cudaEvent_t event) {
    if (const cudaError_t error = EnterCall(RuntimeCall::kEventSynchronize); error != cudaSuccess) {
        return error;
    }
    return cuda_emulation::IsLiveEvent(event) ? cudaSuccess
                                              : Report(cudaErrorInvalidResourceHandle);
}

cudaError_t cudaEventQuery(cudaEvent_t event) {
    if (cuda_emulation::DeviceCount() == 0) {
        return Report(cudaErrorNoDevice);
    }
    return cuda_emulation::IsLiveEvent(event) ? cudaSuccess
                                              : Report(cudaErrorInvalidResourceHandle);
}

cudaError_t cudaEventElapsedTime(float* milliseconds, cudaEvent_t start, cudaEvent_t end) {
    if (milliseconds == nullptr) {
        return Report(cudaErrorInvalidValue);
    }
    if (const cudaError_t error = EnterCall(RuntimeCall::kEventElapsedTime); error != cudaSuccess) {
        return error;
    }
    // The order matters: both handles are proved live before their fields are read. One event
    // created with cudaEventDisableTiming is enough to refuse the pair. The result is signed, so
    // an end recorded 2 ms before the start gives -2.
    if (!cuda_emulation::IsLiveEvent(start) || !cuda_emulation::IsLiveEvent(end) ||
        !start->recorded || !end->recorded ||
        ((start->flags | end->flags) & cudaEventDisableTiming) != 0) {
        return Report(cudaErrorInvalidResourceHandle);
    }
    *milliseconds = std::chrono::duration<float, std::milli>(end->time - start->time).count();
    return cudaSuccess;
}
