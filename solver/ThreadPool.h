#pragma once

// The solver's two ways of splitting a loop over threads:
//  - ThreadPool::ParallelFor on the one process-wide pool of long-lived,
//    below-normal-priority workers that claim chunks from a shared cursor;
//  - SpawnParallelFor, which starts fresh threads with one contiguous range
//    each for a single loop.
// Both call body(begin, end) on half-open ranges that cover [0, n) exactly
// once. An exception thrown by a body (or by a failed thread start) is caught,
// every thread already started finishes, and the first exception is rethrown
// in the caller.

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace df {

class ThreadPool {
public:
    // Participants (caller included) for h hardware threads.
    static int32_t ParticipantsFor(unsigned hardwareThreads);

    // A pool for `participants` threads: participants - 1 workers plus the caller.
    explicit ThreadPool(int32_t participants);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int32_t Participants() const { return poolParticipants_; }

    // Chunk length for n items on b participants: n / (8 b) clamped to 64..1024.
    static int32_t ChunkFor(int32_t n, int32_t participants);

    template <class Body>
    void ParallelFor(int32_t n, Body& body) {
        RunJob(&Forward<Body>, &body, n);
    }

    // Runs body(member, members) once for each member index, each member
    // claimed by one thread: a stage of many short steps pays one dispatch
    // instead of one per step, its members sharing the steps' work through
    // a StepSequence. Members is the pool's participant count, at most
    // maxMembers, or 1 inside another pool job. A member may start only
    // after others have finished (a busy machine may not run every worker
    // in time), so a member never waits for another one to start.
    template <class Body>
    void RunTeam(Body& body, int32_t maxMembers = INT32_MAX) {
        const int32_t members = TeamMembers(maxMembers);
        auto member = [&body, members](int32_t begin, int32_t end) {
            for (int32_t index = begin; index < end; ++index) {
                body(index, members);
            }
        };
        RunTeamJob(&Forward<decltype(member)>, &member, members);
    }

    // The member count RunTeam would use on this thread.
    int32_t TeamMembers(int32_t maxMembers = INT32_MAX) const;

private:
    using JobFunction = void (*)(void* body, int32_t begin, int32_t end);

    template <class Body>
    static void Forward(void* body, int32_t begin, int32_t end) {
        (*static_cast<Body*>(body))(begin, end);
    }

    void RunJob(JobFunction function, void* body, int32_t n);
    void RunTeamJob(JobFunction function, void* body, int32_t members);
    void Dispatch(JobFunction function, void* body, int32_t n, int32_t chunk, int32_t participants);
    void WorkerLoop(int32_t index);
    void ClaimChunks(JobFunction function, void* body, int32_t count, int32_t chunk);
    void RecordFailure(std::exception_ptr failure);
    void Teardown();

    const int32_t poolParticipants_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable workSignal_;
    std::condition_variable doneSignal_;
    JobFunction jobFunction_ = nullptr;
    void* jobBody_ = nullptr;
    std::atomic<int32_t> cursor_{0};
    // Workers that joined the current job and have not finished it.
    std::atomic<int32_t> pending_{0};
    // Set while workers may still join the current job.
    bool jobOpen_ = false;
    uint64_t generation_ = 0;
    int32_t count_ = 0;
    int32_t chunk_ = 64;
    int32_t participants_ = 1;
    bool stop_ = false;

    // One job at a time: a second calling thread waits for the first job.
    std::mutex callMutex_;
    std::mutex failureMutex_;
    std::exception_ptr failure_;
};

// The process-wide pool, built on first use for this machine's thread count.
ThreadPool& GetThreadPool();

// Hardware thread count as the loops see it (0 when unknown).
unsigned HardwareThreads();

// Lowers the calling thread's scheduling priority below normal.
void LowerCurrentThreadPriority();

// The spawned-thread loop for an explicit hardware thread count (tests use it).
template <class Body>
void SpawnParallelFor(uint64_t n, Body& body, unsigned hardwareThreads) {
    if (n < 2048 || hardwareThreads < 2) {
        body(uint64_t{0}, n);
        return;
    }
    const uint64_t threadCount = std::min<uint64_t>(hardwareThreads, 8);
    const uint64_t rangeLength = (n + threadCount - 1) / threadCount;
    std::vector<std::exception_ptr> failures(threadCount);
    std::vector<std::thread> threads;
    threads.reserve(threadCount - 1);
    std::exception_ptr startFailure;
    for (uint64_t i = 0; i + 1 < threadCount; ++i) {
        const uint64_t begin = i * rangeLength;
        const uint64_t end = std::min((i + 1) * rangeLength, n);
        if (begin >= end) {
            continue;
        }
        try {
            threads.emplace_back([&body, &failures, i, begin, end] {
                try {
                    body(begin, end);
                } catch (...) {
                    failures[i] = std::current_exception();
                }
            });
        } catch (...) {
            startFailure = std::current_exception();
            break;
        }
    }
    if (!startFailure) {
        const uint64_t lastBegin = (threadCount - 1) * rangeLength;
        if (lastBegin < n) {
            try {
                body(lastBegin, n);
            } catch (...) {
                failures[threadCount - 1] = std::current_exception();
            }
        }
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    if (startFailure) {
        std::rethrow_exception(startFailure);
    }
    for (const std::exception_ptr& failure : failures) {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
}

template <class Body>
void SpawnParallelFor(uint64_t n, Body& body) {
    SpawnParallelFor(n, body, HardwareThreads());
}

}  // namespace df
