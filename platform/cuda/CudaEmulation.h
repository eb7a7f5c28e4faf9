/*
 * Lets kernels written for CUDA compile and run as ordinary C++. A launch builds a KernelLaunch,
 * whose call operator converts the arguments once, packs them in a tuple and hands LaunchKernel an
 * untyped body to run for each emulated thread. The kernel learns its place through threadIdx,
 * blockIdx, blockDim and gridDim, which read the thread_local tCurrentThread, so that state has to
 * be filled in before a kernel body starts. Atomics go through std::atomic_ref on plain memory,
 * which keeps them correct when blocks are spread over several OS threads.
 */
#pragma once

// CPU stand-in of the CUDA device and runtime, included through
// platform/cuda/CudaCompat.h only. It offers the runtime calls, built-in
// variables, qualifiers, vector types, atomics and math functions that our
// .cu files use, under their CUDA names, so one source compiles either way.
//
// Execution model: a launch runs to completion on the calling thread before
// it returns, block after block in order (deterministic), each block's
// threads one after the other. A block whose threads reach __syncthreads()
// runs its threads as fibers that all meet at each barrier. Streams are
// therefore always idle, copies happen when they are issued and events time
// real CPU work. Test hooks live in platform/cuda/EmulatedDevice.h.
// Not emulated: warp-level intrinsics (shuffles, votes, __syncwarp),
// device-side launches, textures and cooperative groups.

#include <math.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

// ---------------------------------------------------------------------------
// Qualifiers. Shared memory is one copy per OS thread; all threads of a block
// run on one OS thread, so they see one copy, as on the device.
#define __global__
#define __device__
#define __host__
#define __constant__
// Being static, a shared variable keeps its contents from one block to the next on the same OS
// thread. A kernel must write it before reading it, as it must on the device.
#define __shared__ static thread_local
#define __managed__
// Compiler attribute syntax of GCC and Clang; the keyword inline stays so that a function defined
// in a header may appear in several translation units.
#define __forceinline__ inline __attribute__((always_inline))
// Expands to nothing, so the limits a kernel declares here are not checked against its launch.
#define __launch_bounds__(...)
#define __align__(n) alignas(n)
#define __grid_constant__

// ---------------------------------------------------------------------------
// Vector types, with CUDA's sizes and alignments.
#define DF_EMU_VECTOR_TYPES(name, base, align2, align4)             \
    struct name##1 {                                                \
        base x;                                                     \
    };                                                              \
    struct alignas(align2) name##2 {                                \
        base x, y;                                                  \
    };                                                              \
    struct name##3 {                                                \
        base x, y, z;                                               \
    };                                                              \
    struct alignas(align4) name##4 {                                \
        base x, y, z, w;                                            \
    };                                                              \
    inline name##1 make_##name##1(base x) {                         \
        return {x};                                                 \
    }                                                               \
    inline name##2 make_##name##2(base x, base y) {                 \
        return {x, y};                                              \
    }                                                               \
    inline name##3 make_##name##3(base x, base y, base z) {         \
        return {x, y, z};                                           \
    }                                                               \
    inline name##4 make_##name##4(base x, base y, base z, base w) { \
        return {x, y, z, w};                                        \
    }

// The last two numbers are the alignments of the 2- and 4-component types; the 1- and 3-component
// types keep that of their base. So float3 takes 12 bytes aligned to 4, while float4 takes 16
// aligned to 16. Structs shared between host and device rely on these layouts. The char types name
// signed char because the sign of plain char depends on the platform.
DF_EMU_VECTOR_TYPES(char, signed char, 2, 4)
DF_EMU_VECTOR_TYPES(uchar, unsigned char, 2, 4)
DF_EMU_VECTOR_TYPES(short, short, 4, 8)
DF_EMU_VECTOR_TYPES(ushort, unsigned short, 4, 8)
DF_EMU_VECTOR_TYPES(int, int, 8, 16)
DF_EMU_VECTOR_TYPES(uint, unsigned int, 8, 16)
DF_EMU_VECTOR_TYPES(longlong, long long, 16, 16)
DF_EMU_VECTOR_TYPES(ulonglong, unsigned long long, 16, 16)
DF_EMU_VECTOR_TYPES(float, float, 8, 16)
DF_EMU_VECTOR_TYPES(double, double, 16, 16)
#undef DF_EMU_VECTOR_TYPES

struct dim3 {
    unsigned int x, y, z;
    // Not explicit and with defaults of 1, so a plain number works as a launch size: 64 becomes
    // (64, 1, 1). A default of 0 would make such a launch empty.
    constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1)
        : x(vx), y(vy), z(vz) {}
    // Together with the conversion below, lets kernels and launches mix dim3 and uint3 without
    // casts.
    constexpr dim3(uint3 v) : x(v.x), y(v.y), z(v.z) {}
    constexpr operator uint3() const { return uint3{x, y, z}; }
};

// ---------------------------------------------------------------------------
// Runtime types and constants (values as in the CUDA runtime).
enum cudaError {
    cudaSuccess = 0,
    cudaErrorInvalidValue = 1,
    cudaErrorMemoryAllocation = 2,
    cudaErrorInitializationError = 3,
    cudaErrorInvalidConfiguration = 9,
    cudaErrorInvalidSymbol = 13,
    cudaErrorInvalidDevicePointer = 17,
    cudaErrorInvalidMemcpyDirection = 21,
    cudaErrorNoDevice = 100,
    cudaErrorInvalidDevice = 101,
    cudaErrorInvalidResourceHandle = 400,
    // In CUDA a query gives this answer while work is still pending; callers should treat it as
    // "not yet" and not as a failure.
    cudaErrorNotReady = 600,
    cudaErrorLaunchFailure = 719,
    cudaErrorUnknown = 999,
};
typedef enum cudaError cudaError_t;

enum cudaMemcpyKind {
    cudaMemcpyHostToHost = 0,
    cudaMemcpyHostToDevice = 1,
    cudaMemcpyDeviceToHost = 2,
    cudaMemcpyDeviceToDevice = 3,
    // In CUDA this kind leaves the direction to be worked out from the two pointers.
    cudaMemcpyDefault = 4,
};

// Declared but not defined here, so code that includes this header can hold and pass streams and
// events but cannot look inside them. A null stream means the default stream.
struct CUstream_st;
struct CUevent_st;
typedef CUstream_st* cudaStream_t;
typedef CUevent_st* cudaEvent_t;

// Flags are separate bits, to be joined with |; each group belongs to its own create or allocate
// call and the values overlap between groups.
#define cudaStreamDefault 0x00u
#define cudaStreamNonBlocking 0x01u
#define cudaEventDefault 0x00u
#define cudaEventBlockingSync 0x01u
#define cudaEventDisableTiming 0x02u
#define cudaHostAllocDefault 0x00u
#define cudaHostAllocPortable 0x01u
#define cudaHostAllocMapped 0x02u
#define cudaHostAllocWriteCombined 0x04u

// The part of the device record our code reads.
struct cudaDeviceProp {
    char name[256];
    size_t totalGlobalMem;
    size_t sharedMemPerBlock;
    int warpSize;
    int maxThreadsPerBlock;
    int maxThreadsDim[3];
    int maxGridSize[3];
    int multiProcessorCount;
    int major;
    int minor;
};

// ---------------------------------------------------------------------------
// Runtime calls.
cudaError_t cudaGetDeviceCount(int* count);
cudaError_t cudaSetDevice(int device);
cudaError_t cudaGetDevice(int* device);
cudaError_t cudaGetDeviceProperties(cudaDeviceProp* properties, int device);
cudaError_t cudaDeviceSynchronize();
cudaError_t cudaDeviceReset();
// As in CUDA, this returns the stored error and clears it, while cudaPeekAtLastError leaves it in
// place. A launch returns no status, so this is how a caller learns that one failed.
cudaError_t cudaGetLastError();
cudaError_t cudaPeekAtLastError();
const char* cudaGetErrorString(cudaError_t error);
const char* cudaGetErrorName(cudaError_t error);
cudaError_t cudaMemGetInfo(size_t* freeBytes, size_t* totalBytes);

// Device and pinned host memory are separate kinds: pair cudaMalloc with cudaFree, and
// cudaMallocHost or cudaHostAlloc with cudaFreeHost.
cudaError_t cudaMalloc(void** pointer, size_t bytes);
cudaError_t cudaFree(void* pointer);
cudaError_t cudaMallocHost(void** pointer, size_t bytes);
cudaError_t cudaHostAlloc(void** pointer, size_t bytes, unsigned int flags);
cudaError_t cudaFreeHost(void* pointer);
// Typed forms that spare callers the cast. The size is still in bytes, not elements. The inner
// call passes void**, for which overload resolution prefers the plain function over this template,
// so it does not call itself.
template <class T>
cudaError_t cudaMalloc(T** pointer, size_t bytes) {
    return cudaMalloc(reinterpret_cast<void**>(pointer), bytes);
}
template <class T>
cudaError_t cudaMallocHost(T** pointer, size_t bytes) {
    return cudaMallocHost(reinterpret_cast<void**>(pointer), bytes);
}
template <class T>
cudaError_t cudaHostAlloc(T** pointer, size_t bytes, unsigned int flags) {
    return cudaHostAlloc(reinterpret_cast<void**>(pointer), bytes, flags);
}

cudaError_t cudaMemcpy(void* destination, const void* source, size_t bytes, cudaMemcpyKind kind);
// The stream defaults to null, the default stream. On real CUDA the buffers must stay alive and
// unchanged until the copy is done, so shared source has to wait for it even though the emulated
// copy happens at once.
cudaError_t cudaMemcpyAsync(void* destination, const void* source, size_t bytes,
                            cudaMemcpyKind kind, cudaStream_t stream = nullptr);
cudaError_t cudaMemset(void* destination, int value, size_t bytes);
cudaError_t cudaMemsetAsync(void* destination, int value, size_t bytes,
                            cudaStream_t stream = nullptr);

cudaError_t cudaStreamCreate(cudaStream_t* stream);
cudaError_t cudaStreamCreateWithFlags(cudaStream_t* stream, unsigned int flags);
cudaError_t cudaStreamDestroy(cudaStream_t stream);
cudaError_t cudaStreamSynchronize(cudaStream_t stream);
cudaError_t cudaStreamQuery(cudaStream_t stream);
cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event, unsigned int flags = 0);

cudaError_t cudaEventCreate(cudaEvent_t* event);
cudaError_t cudaEventCreateWithFlags(cudaEvent_t* event, unsigned int flags);
cudaError_t cudaEventDestroy(cudaEvent_t event);
cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream = nullptr);
cudaError_t cudaEventSynchronize(cudaEvent_t event);
cudaError_t cudaEventQuery(cudaEvent_t event);
// Both events must have been recorded first; the result is in milliseconds from start to end.
cudaError_t cudaEventElapsedTime(float* milliseconds, cudaEvent_t start, cudaEvent_t end);

namespace cuda_emulation {

// One routine serves both directions: toSymbol tells whether buffer is the source or the
// destination, which is why buffer is not const. symbolBytes is the size of the whole variable,
// and offset counts bytes from its start.
cudaError_t CopySymbol(void* symbol, size_t symbolBytes, void* buffer, size_t bytes, size_t offset,
                       cudaMemcpyKind kind, bool toSymbol, cudaStream_t stream, bool async);

}  // namespace cuda_emulation

// Device symbols (__constant__ and __device__ variables) are host globals here.
template <class T>
cudaError_t cudaMemcpyToSymbol(const T& symbol, const void* source, size_t bytes, size_t offset = 0,
                               cudaMemcpyKind kind = cudaMemcpyHostToDevice) {
    // The symbol arrives by reference, so its address is that of the global itself. For an array T
    // is the array type and sizeof(T) covers all of it: a float[64] gives 256 bytes. Both
    // const_casts only fit the shared signature; in this direction the source is the buffer read
    // from.
    return cuda_emulation::CopySymbol(const_cast<T*>(&symbol), sizeof(T), const_cast<void*>(source),
                                      bytes, offset, kind, true, nullptr, false);
}
template <class T>
cudaError_t cudaMemcpyToSymbolAsync(const T& symbol, const void* source, size_t bytes,
                                    size_t offset = 0, cudaMemcpyKind kind = cudaMemcpyHostToDevice,
                                    cudaStream_t stream = nullptr) {
    // Differs from the blocking form in passing the caller's stream and setting the async flag.
    return cuda_emulation::CopySymbol(const_cast<T*>(&symbol), sizeof(T), const_cast<void*>(source),
                                      bytes, offset, kind, true, stream, true);
}
template <class T>
cudaError_t cudaMemcpyFromSymbol(void* destination, const T& symbol, size_t bytes,
                                 size_t offset = 0, cudaMemcpyKind kind = cudaMemcpyDeviceToHost) {
    // Here the symbol is the source and destination is the buffer that gets written, so toSymbol
    // is false.
    return cuda_emulation::CopySymbol(const_cast<T*>(&symbol), sizeof(T), destination, bytes,
                                      offset, kind, false, nullptr, false);
}
template <class T>
cudaError_t cudaMemcpyFromSymbolAsync(void* destination, const T& symbol, size_t bytes,
                                      size_t offset = 0,
                                      cudaMemcpyKind kind = cudaMemcpyDeviceToHost,
                                      cudaStream_t stream = nullptr) {
    return cuda_emulation::CopySymbol(const_cast<T*>(&symbol), sizeof(T), destination, bytes,
                                      offset, kind, false, stream, true);
}

// ---------------------------------------------------------------------------
// Built-in variables of the emulated thread that is running.
namespace cuda_emulation {

// Where the running thread stands in its launch. Indices start at 0 in each axis and stay below
// the matching dimension; the dimensions default to (1, 1, 1).
struct ThreadState {
    uint3 threadIndex{0, 0, 0};
    uint3 blockIndex{0, 0, 0};
    dim3 blockDimension;
    dim3 gridDimension;
};

// One copy per OS thread, shared by all translation units. Fibers of a block run on the same OS
// thread and see the same copy, so it has to hold the values of whichever fiber is running after
// each switch.
inline thread_local ThreadState tCurrentThread;

// The launch's dynamic shared memory of the running block.
void* DynamicSharedMemory();

}  // namespace cuda_emulation

// These are macros, so the four names are replaced everywhere after this header is included. Host
// code that includes it cannot use them for its own variables or members.
#define threadIdx (::cuda_emulation::tCurrentThread.threadIndex)
#define blockIdx (::cuda_emulation::tCurrentThread.blockIndex)
#define blockDim (::cuda_emulation::tCurrentThread.blockDimension)
#define gridDim (::cuda_emulation::tCurrentThread.gridDimension)
// A constant for sizing and index arithmetic; threads are not run in groups of this size.
inline constexpr int warpSize = 32;

// Block barrier. Reached outside a launch, or by a thread of a block that
// did not run as fibers (a barrier that thread 0 of the block skipped), it
// stops the process with a message: such a kernel would hang or misbehave on
// the device too.
void __syncthreads();
// The three variants are barriers that also combine the predicate over the block and give each
// thread the same answer: how many were nonzero, whether all were, or whether at least one was.
// Every thread of the block has to take part.
int __syncthreads_count(int predicate);
int __syncthreads_and(int predicate);
int __syncthreads_or(int predicate);

// On the device the three fences differ in how far writes must become visible. The host has one
// coherent memory, so the strongest ordering serves for all of them.
inline void __threadfence() {
    std::atomic_thread_fence(std::memory_order_seq_cst);
}
inline void __threadfence_block() {
    std::atomic_thread_fence(std::memory_order_seq_cst);
}
inline void __threadfence_system() {
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

// A plain load, as there is no read-only cache to go through. On the device the data must not
// change while the kernel runs, so kernels should keep to that here too.
template <class T>
inline T __ldg(const T* pointer) {
    return *pointer;
}

// ---------------------------------------------------------------------------
// Atomics: relaxed, as on the device.
namespace cuda_emulation {

// The reference lives only for the one operation. The address must be aligned for T, and while
// threads share the cell, other accesses to it must be atomic too.
template <class T>
inline std::atomic_ref<T> Atomic(T* address) {
    return std::atomic_ref<T>(*address);
}

// Builds an atomic operation out of any pure function of the old value and returns the value
// before the change. With 5 in the cell and a minimum with 3, it leaves 3 and returns 5.
template <class T, class Combine>
inline T AtomicUpdate(T* address, Combine combine) {
    std::atomic_ref<T> cell(*address);
    T old = cell.load(std::memory_order_relaxed);
    // On failure the exchange reloads old with the current value, so the next try combines fresh
    // data. Combine can therefore run more than once and must have no side effects. The weak form
    // may also fail without cause, which the loop absorbs.
    while (!cell.compare_exchange_weak(old, combine(old), std::memory_order_relaxed)) {
    }
    return old;
}

}  // namespace cuda_emulation

// Returns the value before the addition, which lets threads reserve slots: with a counter at 7,
// adding 3 returns 7 and leaves 10, so the caller owns slots 7 to 9. The caller must still compare
// that range with the buffer's capacity.
#define DF_EMU_ATOMIC_ADD(type)                                                             \
    inline type atomicAdd(type* address, type value) {                                      \
        return cuda_emulation::Atomic(address).fetch_add(value, std::memory_order_relaxed); \
    }
DF_EMU_ATOMIC_ADD(int)
DF_EMU_ATOMIC_ADD(unsigned int)
DF_EMU_ATOMIC_ADD(unsigned long long)
DF_EMU_ATOMIC_ADD(float)
DF_EMU_ATOMIC_ADD(double)
#undef DF_EMU_ATOMIC_ADD

inline int atomicSub(int* address, int value) {
    return cuda_emulation::Atomic(address).fetch_sub(value, std::memory_order_relaxed);
}
// Wraps below zero: 0 minus 1 leaves 4294967295. Use atomicDec for a counter that has to stay
// within a limit.
inline unsigned int atomicSub(unsigned int* address, unsigned int value) {
    return cuda_emulation::Atomic(address).fetch_sub(value, std::memory_order_relaxed);
}

// Both return the old value, not the resulting extreme. A caller who needs the result has to
// combine the return value with its own once more.
#define DF_EMU_ATOMIC_MIN_MAX(type)                                            \
    inline type atomicMin(type* address, type value) {                         \
        return cuda_emulation::AtomicUpdate(                                   \
            address, [value](type old) { return old < value ? old : value; }); \
    }                                                                          \
    inline type atomicMax(type* address, type value) {                         \
        return cuda_emulation::AtomicUpdate(                                   \
            address, [value](type old) { return old > value ? old : value; }); \
    }
DF_EMU_ATOMIC_MIN_MAX(int)
DF_EMU_ATOMIC_MIN_MAX(unsigned int)
DF_EMU_ATOMIC_MIN_MAX(long long)
DF_EMU_ATOMIC_MIN_MAX(unsigned long long)
#undef DF_EMU_ATOMIC_MIN_MAX

#define DF_EMU_ATOMIC_BITS(type)                                                            \
    inline type atomicExch(type* address, type value) {                                     \
        return cuda_emulation::Atomic(address).exchange(value, std::memory_order_relaxed);  \
    }                                                                                       \
    inline type atomicCAS(type* address, type compare, type value) {                        \
        cuda_emulation::Atomic(address).compare_exchange_strong(compare, value,             \
                                                                std::memory_order_relaxed); \
        return compare;                                                                     \
    }                                                                                       \
    inline type atomicAnd(type* address, type value) {                                      \
        return cuda_emulation::Atomic(address).fetch_and(value, std::memory_order_relaxed); \
    }                                                                                       \
    inline type atomicOr(type* address, type value) {                                       \
        return cuda_emulation::Atomic(address).fetch_or(value, std::memory_order_relaxed);  \
    }                                                                                       \
    inline type atomicXor(type* address, type value) {                                      \
        return cuda_emulation::Atomic(address).fetch_xor(value, std::memory_order_relaxed); \
    }
DF_EMU_ATOMIC_BITS(int)
DF_EMU_ATOMIC_BITS(unsigned int)
DF_EMU_ATOMIC_BITS(unsigned long long)
#undef DF_EMU_ATOMIC_BITS

inline float atomicExch(float* address, float value) {
    return cuda_emulation::Atomic(address).exchange(value, std::memory_order_relaxed);
}
inline unsigned short atomicCAS(unsigned short* address, unsigned short compare,
                                unsigned short value) {
    cuda_emulation::Atomic(address).compare_exchange_strong(compare, value,
                                                            std::memory_order_relaxed);
    // The exchange overwrites compare with the cell's value when they differ and leaves it alone
    // when they match, so either way it now holds the old value. With 6 in the cell and compare 4,
    // nothing is stored and 6 is returned; a caller knows it won when the result equals what it
    // expected.
    return compare;
}
// Counts up and restarts at 0 after the limit, which is itself reached: limit 3 gives 0, 1, 2, 3,
// 0. A ring of n entries therefore needs limit n - 1.
inline unsigned int atomicInc(unsigned int* address, unsigned int limit) {
    return cuda_emulation::AtomicUpdate(
        address, [limit](unsigned int old) { return old >= limit ? 0u : old + 1u; });
}
// The reverse cycle: limit 3 gives 3, 2, 1, 0, 3. A cell that starts above the limit is brought
// back to it.
inline unsigned int atomicDec(unsigned int* address, unsigned int limit) {
    return cuda_emulation::AtomicUpdate(address, [limit](unsigned int old) {
        return (old == 0u || old > limit) ? limit : old - 1u;
    });
}

// ---------------------------------------------------------------------------
// Device math that the C library lacks.
inline float rsqrtf(float x) {
    return 1.0f / std::sqrt(x);
}
inline double rsqrt(double x) {
    return 1.0 / std::sqrt(x);
}
inline float rcbrtf(float x) {
    return 1.0f / std::cbrt(x);
}
// From here on, names that stand for fast approximations on the device use the ordinary host
// functions. Tests that compare against real device results need a tolerance.
inline float __fdividef(float x, float y) {
    return x / y;
}
inline float fdividef(float x, float y) {
    return x / y;
}
inline float __expf(float x) {
    return std::exp(x);
}
// Uses pow because standard C++ has no base-10 exponential.
inline float __exp10f(float x) {
    return std::pow(10.0f, x);
}
inline float __logf(float x) {
    return std::log(x);
}
inline float __log2f(float x) {
    return std::log2(x);
}
inline float __sinf(float x) {
    return std::sin(x);
}
inline float __cosf(float x) {
    return std::cos(x);
}
inline float __tanf(float x) {
    return std::tan(x);
}
inline float __powf(float x, float y) {
    return std::pow(x, y);
}
inline void __sincosf(float x, float* s, float* c) {
    *s = std::sin(x);
    *c = std::cos(x);
}
// The argument counts half turns, not radians: 0.5 gives the sine of a quarter turn, which is 1.
inline float sinpif(float x) {
    return std::sin(3.14159265358979323846f * x);
}
inline float cospif(float x) {
    return std::cos(3.14159265358979323846f * x);
}
inline void sincospif(float x, float* s, float* c) {
    *s = sinpif(x);
    *c = cospif(x);
}
inline float __saturatef(float x) {
    return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
}
// The suffix _rn means round to nearest, the host's default mode, so plain operators do for these
// functions as long as nobody changes that mode.
inline float __fsqrt_rn(float x) {
    return std::sqrt(x);
}
inline float __frcp_rn(float x) {
    return 1.0f / x;
}
inline float __fadd_rn(float x, float y) {
    return x + y;
}
inline float __fmul_rn(float x, float y) {
    return x * y;
}
// Fused: the product is not rounded before the addition. Writing x * y + z instead could round
// twice and change the last bit.
inline float __fmaf_rn(float x, float y, float z) {
    return std::fma(x, y, z);
}
inline float norm3df(float x, float y, float z) {
    return std::sqrt(x * x + y * y + z * z);
}
// A zero vector gives infinity, so check the length before using this to normalize.
inline float rnorm3df(float x, float y, float z) {
    return 1.0f / norm3df(x, y, z);
}
inline float rhypotf(float x, float y) {
    return 1.0f / std::hypot(x, y);
}

// These functions reinterpret the bits and do not convert the number: 1.0f becomes 0x3F800000, not
// 1.
inline int __float_as_int(float x) {
    return std::bit_cast<int>(x);
}
inline unsigned int __float_as_uint(float x) {
    return std::bit_cast<unsigned int>(x);
}
inline float __int_as_float(int bits) {
    return std::bit_cast<float>(bits);
}
inline float __uint_as_float(unsigned int bits) {
    return std::bit_cast<float>(bits);
}
inline long long __double_as_longlong(double x) {
    return std::bit_cast<long long>(x);
}
inline double __longlong_as_double(long long bits) {
    return std::bit_cast<double>(bits);
}

// The suffixes choose the rounding: rn to nearest with ties to even, rz toward zero, rd down, ru
// up. So 2.5 gives 2 with rn, and -1.7 gives -1 with rz, -2 with rd and -1 with ru. The value must
// fit the integer type, as C++ leaves other casts undefined.
inline int __float2int_rn(float x) {
    return int(std::nearbyint(x));
}
inline int __float2int_rz(float x) {
    return int(x);
}
inline int __float2int_rd(float x) {
    return int(std::floor(x));
}
inline int __float2int_ru(float x) {
    return int(std::ceil(x));
}
inline unsigned int __float2uint_rn(float x) {
    return (unsigned int)(std::nearbyint(x));
}
inline unsigned int __float2uint_rz(float x) {
    return (unsigned int)(x);
}
inline unsigned int __float2uint_rd(float x) {
    return (unsigned int)(std::floor(x));
}
// A float holds whole numbers exactly up to 2^24; beyond that the result is rounded, so 16777217
// becomes 16777216.
inline float __int2float_rn(int x) {
    return float(x);
}
inline float __uint2float_rn(unsigned int x) {
    return float(x);
}

inline int __popc(unsigned int x) {
    return __builtin_popcount(x);
}
inline int __popcll(unsigned long long x) {
    return __builtin_popcountll(x);
}
// Zero is handled apart because the compiler builtin is undefined for it. 1 gives 31, and a
// negative number gives 0 since its top bit is set.
inline int __clz(int x) {
    return x == 0 ? 32 : __builtin_clz((unsigned int)x);
}
inline int __clzll(long long x) {
    return x == 0 ? 64 : __builtin_clzll((unsigned long long)x);
}
// Positions count from 1, leaving 0 to mean that no bit is set: 8 gives 4.
inline int __ffs(int x) {
    return __builtin_ffs(x);
}
inline int __ffsll(long long x) {
    return __builtin_ffsll(x);
}
inline unsigned int __brev(unsigned int x) {
    unsigned int result = 0;
    for (int bit = 0; bit < 32; ++bit) {
        // Moves each bit to its mirrored place, 0 to 31 and 1 to 30, so an input of 1 gives
        // 0x80000000.
        result |= ((x >> bit) & 1u) << (31 - bit);
    }
    return result;
}
inline unsigned int __umulhi(unsigned int x, unsigned int y) {
    // One operand is widened before the multiplication, or the upper half would already be lost.
    // 0x80000000 times 4 is 2^33, whose upper half is 2.
    return (unsigned int)(((unsigned long long)x * y) >> 32);
}
inline int __mul24(int x, int y) {
    return x * y;
}
inline unsigned int __umul24(unsigned int x, unsigned int y) {
    return x * y;
}

// The device's overloaded min and max.
#define DF_EMU_MIN_MAX(result, left, right)   \
    inline result min(left a, right b) {      \
        return (result)a < (result)b ? a : b; \
    }                                         \
    inline result max(left a, right b) {      \
        return (result)a > (result)b ? a : b; \
    }
// Arguments are compared in the result type. In the mixed int and unsigned forms a negative int
// turns into a huge unsigned value, so min(-1, 5u) is 5. The mixed overloads are exact matches,
// which keeps such calls from being ambiguous.
DF_EMU_MIN_MAX(int, int, int)
DF_EMU_MIN_MAX(unsigned int, unsigned int, unsigned int)
DF_EMU_MIN_MAX(unsigned int, int, unsigned int)
DF_EMU_MIN_MAX(unsigned int, unsigned int, int)
DF_EMU_MIN_MAX(long, long, long)
DF_EMU_MIN_MAX(unsigned long, unsigned long, unsigned long)
DF_EMU_MIN_MAX(long long, long long, long long)
DF_EMU_MIN_MAX(unsigned long long, unsigned long long, unsigned long long)
DF_EMU_MIN_MAX(float, float, float)
DF_EMU_MIN_MAX(double, double, double)
DF_EMU_MIN_MAX(double, float, double)
DF_EMU_MIN_MAX(double, double, float)
#undef DF_EMU_MIN_MAX

// ---------------------------------------------------------------------------
// Kernel launches.
namespace cuda_emulation {

using ThreadBody = void (*)(const void* launchData);

// Runs every thread of every block of one launch; returns when all are done.
// A failed launch (bad configuration, stream or injected failure) runs
// nothing and leaves its error for cudaGetLastError.
void LaunchKernel(const void* kernelKey, const char* kernelName, dim3 grid, dim3 block,
                  size_t sharedBytes, cudaStream_t stream, ThreadBody body, const void* launchData);

// One launch waiting for its arguments. The parameter types are deduced from the kernel pointer
// given to the constructor, and nothing runs until the call operator is used, which is how
// DF_LAUNCH(...)(arguments...) reads like the device syntax.
template <class... Parameters>
class KernelLaunch {
public:
    using Kernel = void (*)(Parameters...);

    // The grid counts blocks and the block counts threads: grid 4 with block 64 runs 256 threads.
    // Sizes may be plain numbers, as dim3 converts from them.
    KernelLaunch(Kernel kernel, const char* name, dim3 grid, dim3 block, size_t sharedBytes,
                 cudaStream_t stream)
        : kernel_(kernel),
          name_(name),
          grid_(grid),
          block_(block),
          sharedBytes_(sharedBytes),
          stream_(stream) {}

    // Arguments convert to the kernel's parameter types once, as at a device
    // launch; each emulated thread then gets its own copy.
    template <class... Arguments>
    void operator()(Arguments&&... arguments) const {
        static_assert(sizeof...(Arguments) == sizeof...(Parameters),
                      "a kernel launch needs one argument per kernel parameter");
        // Decayed types make the tuple own values, so no thread depends on the caller's
        // temporaries. Pointer arguments are copied as pointers, and the memory behind them stays
        // shared by all threads.
        const std::tuple<std::decay_t<Parameters>...> values(std::forward<Arguments>(arguments)...);
        // Points at locals of this call, which works because LaunchKernel returns only after the
        // last thread is done. A launch that returned early would leave the threads with dangling
        // pointers.
        const LaunchData data{kernel_, &values};
        // The kernel's address is passed as an untyped key beside its name; the call itself goes
        // through the typed pointer in data.
        LaunchKernel(reinterpret_cast<const void*>(kernel_), name_, grid_, block_, sharedBytes_,
                     stream_, &RunThread, &data);
    }

private:
    // What RunThread needs, reached through one untyped pointer. It owns neither the kernel nor
    // the values.
    struct LaunchData {
        Kernel kernel;
        const std::tuple<std::decay_t<Parameters>...>* values;
    };

    // The bridge from the untyped ThreadBody back to the typed kernel. It belongs to the same
    // template instance that built the data, so the cast restores the true type. The tuple is
    // const, so each by-value parameter is copied afresh and a thread that changes its own does
    // not affect the next.
    static void RunThread(const void* launchData) {
        const LaunchData& data = *static_cast<const LaunchData*>(launchData);
        std::apply(data.kernel, *data.values);
    }

    Kernel kernel_;
    // Not copied, so the text must outlive the launch; DF_LAUNCH passes a string literal, which
    // does.
    const char* name_;
    dim3 grid_;
    dim3 block_;
    // Dynamic shared memory per block, in bytes. A kernel that uses DF_DYNAMIC_SHARED gets its
    // pointer without a size, so the launch has to ask for enough.
    size_t sharedBytes_;
    cudaStream_t stream_;
};

}  // namespace cuda_emulation
