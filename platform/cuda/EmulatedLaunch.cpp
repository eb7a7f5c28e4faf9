// Kernel launches of the emulated device. Blocks run one after another in
// launch order (or spread over a few OS threads when parallel blocks are on).
// Within a block, thread 0 runs first as a fiber: when it returns without
// reaching a barrier, the block's other threads run as plain calls; when it
// stops at a barrier, every thread of the block runs as a fiber and all meet
// at each barrier, and the kernel is remembered as a barrier kernel whose
// later blocks start as fibers right away.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/cuda/Fiber.h"
#include "platform/cuda/RuntimeState.h"

namespace cuda_emulation {
namespace {

// ConfigurationIsValid refuses launches beyond the first four limits. cudaGetDeviceProperties
// reports the same numbers as literals, so both places must change together.
constexpr unsigned int kMaxThreadsPerBlock = 1024;
constexpr unsigned int kMaxBlockDepth = 64;
constexpr unsigned int kMaxGridHeight = 65535;
constexpr size_t kMaxSharedBytes = 48 * 1024;
constexpr unsigned int kMaxParallelWorkers = 8;

struct Launch {
    const void* kernelKey;
    const char* kernelName;
    dim3 grid;
    dim3 block;
    size_t sharedBytes;
    ThreadBody body;
    const void* data;
    // Known to reach a barrier: its blocks start as fibers right away.
    mutable std::atomic<bool> usesBarrier{false};
};

// The block that the calling OS thread is running.
struct BlockRun {
    const Launch* launch = nullptr;
    bool fibers = false;
    // Barriers the block has completed so far. The low bit picks the slot of predicateSums that
    // the next barrier adds to.
    unsigned int generation = 0;
    // Two slots are enough: while some threads released from barrier 0 have yet to read slot 0,
    // others may already add to slot 1 for barrier 1.
    int predicateSums[2] = {0, 0};
};

struct FiberArgument {
    const Launch* launch;
};

// Points at a local of RunBlock and is null between blocks, which is how LaunchKernel detects a
// nested launch.
thread_local BlockRun* tBlock = nullptr;
// One buffer per OS thread suffices because an OS thread finishes one block before it starts the
// next. It is not cleared in between.
thread_local std::vector<std::max_align_t> tDynamicShared;

std::mutex gBarrierKernelsMutex;
std::unordered_set<const void*> gBarrierKernels;

bool IsBarrierKernel(const void* key) {
    std::lock_guard lock(gBarrierKernelsMutex);
    return gBarrierKernels.count(key) != 0;
}

void RememberBarrierKernel(const void* key) {
    std::lock_guard lock(gBarrierKernelsMutex);
    gBarrierKernels.insert(key);
}

[[noreturn]] void Fail(const char* what, const char* kernelName) {
    std::fprintf(stderr, "CUDA emulation: %s (kernel %s, block %u,%u,%u, thread %u,%u,%u)\n", what,
                 kernelName != nullptr ? kernelName : "none", blockIdx.x, blockIdx.y, blockIdx.z,
                 threadIdx.x, threadIdx.y, threadIdx.z);
    std::abort();
}

// x runs fastest. In a 4x2x3 block, linear 13 gives x = 13 % 4 = 1, y = (13 / 4) % 2 = 1 and z =
// 13 / 8 = 1.
void SetThreadIndex(const dim3& block, unsigned int linear) {
    if (block.y == 1 && block.z == 1) {
        threadIdx = uint3{linear, 0, 0};
        return;
    }
    threadIdx = uint3{linear % block.x, (linear / block.x) % block.y, linear / (block.x * block.y)};
}

void RunFiberThread(void* argument) {
    const Launch& launch = *static_cast<FiberArgument*>(argument)->launch;
    launch.body(launch.data);
}

// Runs the block's threads as fibers in passes: each pass resumes every
// unfinished thread until its next barrier or its end; a pass that leaves
// any thread waiting releases the barrier. Thread 0 may already wait at the
// first barrier (skipFirst).
void RunBlockAsFibers(BlockRun& run, FiberScheduler& fibers, FiberArgument& argument,
                      unsigned int threadCount, bool skipFirst) {
    const dim3 block = run.launch->block;
    std::vector<unsigned char> finished(threadCount, 0);
    for (unsigned int t = skipFirst ? 1 : 0; t < threadCount; ++t) {
        fibers.Start(t, &RunFiberThread, &argument);
    }
    unsigned int first = skipFirst ? 1 : 0;
    for (;;) {
        // In the first pass a skipped thread 0 counts as waiting without being resumed, so the
        // barrier is released even if the other threads all end in that pass.
        bool anyWaiting = skipFirst && first == 1;
        for (unsigned int t = first; t < threadCount; ++t) {
            if (finished[t] != 0) {
                continue;
            }
            // The block's other threads have changed threadIdx since this one last ran, so it is
            // set again before each resume.
            SetThreadIndex(block, t);
            finished[t] = fibers.Resume(t) ? 1 : 0;
            anyWaiting = anyWaiting || finished[t] == 0;
        }
        first = 0;
        if (!anyWaiting) {
            return;
        }
        // Moving on before clearing keeps the finished sum: after barrier 0 the generation is 1
        // and slot 1 is cleared, while slot 0 still waits to be read by the resumed threads.
        ++run.generation;
        run.predicateSums[run.generation & 1u] = 0;
    }
}

void RunBlock(const Launch& launch, uint64_t linearBlock) {
    const dim3 grid = launch.grid;
    const dim3 block = launch.block;
    // grid.x * grid.y can exceed 32 bits, hence the 64-bit product. In a 3x2x2 grid, block 10 is x
    // = 1, y = 3 % 2 = 1, z = 10 / 6 = 1.
    blockIdx = uint3{unsigned(linearBlock % grid.x), unsigned((linearBlock / grid.x) % grid.y),
                     unsigned(linearBlock / (uint64_t(grid.x) * grid.y))};
    blockDim = block;
    gridDim = grid;
    const unsigned int threadCount = block.x * block.y * block.z;

    BlockRun run;
    run.launch = &launch;
    tBlock = &run;
    FiberScheduler& fibers = ThisThreadFibers();
    FiberArgument argument{&launch};

    // Must be set before thread 0 runs, or RequireBarrierBlock would abort at its first barrier.
    run.fibers = true;
    // Relaxed order is enough because the flag only saves work: a worker that reads a stale false
    // probes thread 0 again.
    if (launch.usesBarrier.load(std::memory_order_relaxed)) {
        RunBlockAsFibers(run, fibers, argument, threadCount, false);
    } else {
        fibers.Start(0, &RunFiberThread, &argument);
        SetThreadIndex(block, 0);
        if (fibers.Resume(0)) {
            // Cleared so that a barrier reached by a later thread aborts with a message, since a
            // plain call has no fiber to suspend.
            run.fibers = false;
            for (unsigned int t = 1; t < threadCount; ++t) {
                SetThreadIndex(block, t);
                launch.body(launch.data);
            }
        } else {
            // The flag serves the remaining blocks of this launch, the remembered key later
            // launches of the same kernel.
            launch.usesBarrier.store(true, std::memory_order_relaxed);
            RememberBarrierKernel(launch.kernelKey);
            RunBlockAsFibers(run, fibers, argument, threadCount, true);
        }
    }
    tBlock = nullptr;
}

void PrepareDynamicShared(size_t bytes) {
    // Rounds up to whole elements: with 16-byte elements, 20 bytes take (20 + 15) / 16 = 2.
    const size_t words = (bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
    if (tDynamicShared.size() < words) {
        tDynamicShared.resize(words);
    }
}

void RunBlocks(const Launch& launch, uint64_t blockCount) {
    PrepareDynamicShared(launch.sharedBytes);
    for (uint64_t b = 0; b < blockCount; ++b) {
        RunBlock(launch, b);
    }
}

void RunBlocksInParallel(const Launch& launch, uint64_t blockCount) {
    const unsigned int hardware = std::max(1u, std::thread::hardware_concurrency());
    // With 16 hardware threads and 3 blocks this gives 3 workers. The calling thread is one of
    // them, so one fewer is started.
    const auto workers = unsigned(std::min<uint64_t>({hardware, kMaxParallelWorkers, blockCount}));
    std::atomic<uint64_t> next{0};
    auto work = [&launch, &next, blockCount] {
        PrepareDynamicShared(launch.sharedBytes);
        for (uint64_t b = next.fetch_add(1); b < blockCount; b = next.fetch_add(1)) {
            RunBlock(launch, b);
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(workers - 1);
    for (unsigned int i = 1; i < workers; ++i) {
        threads.emplace_back(work);
    }
    work();
    // The workers hold references to launch and next, so they must end before this function
    // returns.
    for (std::thread& thread : threads) {
        thread.join();
    }
}

bool ConfigurationIsValid(const dim3& grid, const dim3& block, size_t sharedBytes) {
    const uint64_t threads = uint64_t(block.x) * block.y * block.z;
    // Zero extents are refused because SetThreadIndex and RunBlock divide by them.
    return block.x > 0 && block.y > 0 && block.z > 0 && block.z <= kMaxBlockDepth &&
           threads <= kMaxThreadsPerBlock && grid.x > 0 && grid.y > 0 && grid.z > 0 &&
           grid.x <= 0x7FFFFFFFu && grid.y <= kMaxGridHeight && grid.z <= kMaxGridHeight &&
           sharedBytes <= kMaxSharedBytes;
}

BlockRun& RequireBarrierBlock(const char* what) {
    BlockRun* run = tBlock;
    if (run == nullptr) {
        Fail("a block barrier was reached outside any kernel launch", nullptr);
    }
    if (!run->fibers || !ThisThreadFibers().InFiber()) {
        std::fprintf(stderr, "CUDA emulation: %s\n", what);
        Fail(
            "a block barrier was reached by a thread of a block whose thread 0 never reached "
            "one; every thread of a block must reach the same barriers",
            run->launch->kernelName);
    }
    return *run;
}

int SynchroniseWithPredicate(int predicate, const char* what) {
    BlockRun& run = RequireBarrierBlock(what);
    // Copied before Yield, because the block has moved on to the next generation when the thread
    // resumes, and that would select the other slot.
    const unsigned int generation = run.generation;
    // In a block of four, predicates 1, 0, 5, 1 sum to 3: the count variant returns 3, the "and"
    // variant 0 and the "or" variant 1.
    run.predicateSums[generation & 1u] += predicate != 0 ? 1 : 0;
    ThisThreadFibers().Yield();
    return run.predicateSums[generation & 1u];
}

}  // namespace

void LaunchKernel(const void* kernelKey, const char* kernelName, dim3 grid, dim3 block,
                  size_t sharedBytes, cudaStream_t stream, ThreadBody body,
                  const void* launchData) {
    if (tBlock != nullptr) {
        Fail("a kernel launched another kernel; device-side launches are not emulated",
             tBlock->launch->kernelName);
    }
    // A launch returns nothing, so this and the following errors reach the caller only through the
    // last error.
    if (EnterCall(RuntimeCall::kLaunch) != cudaSuccess) {
        return;
    }
    if (!IsLiveStream(stream)) {
        Report(cudaErrorInvalidResourceHandle);
        return;
    }
    if (!ConfigurationIsValid(grid, block, sharedBytes)) {
        Report(cudaErrorInvalidConfiguration);
        return;
    }
    const Launch launch{kernelKey,   kernelName, grid,       block,
                        sharedBytes, body,       launchData, {IsBarrierKernel(kernelKey)}};
    const uint64_t blockCount = uint64_t(grid.x) * grid.y * grid.z;
    const ThreadState saved = tCurrentThread;
    if (ParallelBlocks() && blockCount > 1) {
        RunBlocksInParallel(launch, blockCount);
    } else {
        RunBlocks(launch, blockCount);
    }
    tCurrentThread = saved;
}

// Every thread of a block gets the same address. A later launch on this OS thread that needs more
// bytes may move the buffer.
void* DynamicSharedMemory() {
    return tDynamicShared.data();
}

}  // namespace cuda_emulation

void __syncthreads() {
    cuda_emulation::SynchroniseWithPredicate(0, "__syncthreads()");
}

int __syncthreads_count(int predicate) {
    return cuda_emulation::SynchroniseWithPredicate(predicate, "__syncthreads_count()");
}

int __syncthreads_and(int predicate) {
    const int threads = int(blockDim.x * blockDim.y * blockDim.z);
    return cuda_emulation::SynchroniseWithPredicate(predicate, "__syncthreads_and()") == threads
               ? 1
               : 0;
}

int __syncthreads_or(int predicate) {
    return cuda_emulation::SynchroniseWithPredicate(predicate, "__syncthreads_or()") != 0 ? 1 : 0;
}
