#pragma once

// Runs per-vertex work of the ocean mesh in chunks on short-lived threads.
// Each chunk is a contiguous index range; the calling thread starts one
// thread per non-empty range and joins them all before returning.

#include <cstdint>
#include <functional>
#include <thread>

namespace df {

// Meshes below this many items are not worth a thread.
inline constexpr int64_t kOceanChunkThreshold = 2048;
inline constexpr int32_t kOceanChunkMaxThreads = 16;

// Starts a thread running fn; may throw std::system_error as std::thread does.
using OceanThreadStarter = std::function<std::thread(std::function<void()>)>;

struct OceanChunkOptions {
    // At most this many threads (also capped by the hardware and 16); 1 runs
    // everything on the calling thread.
    int32_t maxThreads = kOceanChunkMaxThreads;
    // Null: std::thread. Tests put a starter here that fails.
    OceanThreadStarter startThread;
};

// fn(first, end) over [0, n). With n >= 2048 and more than one hardware
// thread the range is cut into min(hardware threads, 16, maxThreads) chunks
// of ceil(n / count), each on its own thread. A thread that cannot be
// started leaves its chunk and every later one to the calling thread, which
// joins whatever started; an exception thrown by fn on any thread is caught
// there. False when fn threw anywhere (the caller's results are incomplete).
bool ParallelOceanChunks(int64_t n, const std::function<void(int64_t, int64_t)>& fn,
                         const OceanChunkOptions& options = {});

// The number of chunks ParallelOceanChunks uses for n items.
int32_t OceanChunkCount(int64_t n, const OceanChunkOptions& options = {});

}  // namespace df
