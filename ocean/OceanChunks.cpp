/*
 * Splits an index range into contiguous chunks, runs a callback on each and reports whether a call
 * threw. Small ranges run directly on the calling thread. The started threads use the callback and
 * the failure flag by reference, so they must all be joined before the function returns.
 */
#include "ocean/OceanChunks.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace df {

int32_t OceanChunkCount(int64_t n, const OceanChunkOptions& options) {
    const int64_t hardware = int64_t(std::thread::hardware_concurrency());
    if (n < kOceanChunkThreshold || hardware <= 1) {
        return 1;
    }
    const int64_t count =
        std::min({hardware, int64_t(kOceanChunkMaxThreads), int64_t(options.maxThreads)});
    // A maxThreads of zero or less still yields one chunk.
    return int32_t(std::max<int64_t>(count, 1));
}

bool ParallelOceanChunks(int64_t n, const std::function<void(int64_t, int64_t)>& fn,
                         const OceanChunkOptions& options) {
    if (n <= 0) {
        return true;
    }
    std::atomic<bool> failed{false};
    // Nothing fn throws may leave a thread (that would end the process) or
    // this call (the callers answer a renderer).
    auto guarded = [&fn, &failed](int64_t first, int64_t end) {
        try {
            fn(first, end);
        } catch (...) {
            failed.store(true, std::memory_order_relaxed);
        }
    };
    const int32_t count = OceanChunkCount(n, options);
    if (count <= 1) {
        guarded(0, n);
        return !failed.load();
    }
    // Rounding up leaves no remainder: 2050 items in 16 chunks give 129 each, the last one 115.
    const int64_t chunk = (n + count - 1) / count;
    std::vector<std::thread> threads;
    // Reserving first matters: if push_back had to grow and failed, a running thread would be
    // destroyed, which ends the process.
    threads.reserve(size_t(count));
    int64_t first = 0;
    bool startFailed = false;
    for (; first < n; first += chunk) {
        const int64_t end = std::min(first + chunk, n);
        try {
            std::function<void()> body = [&guarded, first, end] { guarded(first, end); };
            threads.push_back(options.startThread ? options.startThread(std::move(body))
                                                  : std::thread(std::move(body)));
        } catch (...) {
            startFailed = true;
            break;
        }
    }
    // The chunks no thread took run here, while the started ones work.
    if (startFailed) {
        for (; first < n; first += chunk) {
            guarded(first, std::min(first + chunk, n));
        }
    }
    for (std::thread& thread : threads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
    return !failed.load();
}

}  // namespace df
