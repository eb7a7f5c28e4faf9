#include "solver/ThreadPool.h"

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace df {

namespace {
// Set while a thread runs a pool body, so a nested loop runs serially instead
// of waiting for the job it is part of.
thread_local bool tInsidePoolJob = false;
}  // namespace

int32_t ThreadPool::ParticipantsFor(unsigned hardwareThreads) {
    if (hardwareThreads < 1) {
        return 1;
    }
    if (hardwareThreads <= 2) {
        return int32_t(hardwareThreads);
    }
    if (hardwareThreads <= 5) {
        return int32_t(hardwareThreads) - 1;
    }
    return int32_t(hardwareThreads) - 2;
}

int32_t ThreadPool::ChunkFor(int32_t n, int32_t participants) {
    return std::clamp(n / (8 * participants), 64, 1024);
}

ThreadPool::ThreadPool(int32_t participants) : poolParticipants_(std::max(participants, 1)) {
    workers_.reserve(size_t(poolParticipants_ - 1));
    try {
        for (int32_t i = 1; i < poolParticipants_; ++i) {
            workers_.emplace_back([this, i] { WorkerLoop(i); });
        }
    } catch (...) {
        Teardown();
        throw;
    }
}

ThreadPool::~ThreadPool() {
    Teardown();
}

void ThreadPool::Teardown() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    workSignal_.notify_all();
    for (std::thread& worker : workers_) {
        if (worker.joinable()) {
            worker.join();
        }
    }
    workers_.clear();
}

void ThreadPool::RecordFailure(std::exception_ptr failure) {
    {
        std::lock_guard<std::mutex> lock(failureMutex_);
        if (!failure_) {
            failure_ = failure;
        }
    }
    // Nobody claims further chunks once a body has failed.
    cursor_.store(INT32_MAX / 2);
}

void ThreadPool::ClaimChunks(JobFunction function, void* body, int32_t count, int32_t chunk) {
    const bool wasInside = tInsidePoolJob;
    tInsidePoolJob = true;
    for (;;) {
        const int32_t start = cursor_.fetch_add(chunk);
        if (start >= count) {
            break;
        }
        try {
            function(body, start, std::min(start + chunk, count));
        } catch (...) {
            RecordFailure(std::current_exception());
            break;
        }
    }
    tInsidePoolJob = wasInside;
}

void ThreadPool::WorkerLoop(int32_t index) {
    LowerCurrentThreadPriority();
    uint64_t seenGeneration = 0;
    for (;;) {
        JobFunction function = nullptr;
        void* body = nullptr;
        int32_t count = 0;
        int32_t chunk = 64;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            workSignal_.wait(lock, [&] { return stop_ || generation_ != seenGeneration; });
            if (stop_) {
                return;
            }
            seenGeneration = generation_;
            // A worker that wakes after the caller has run out of chunks and
            // closed the job stays out of it: the caller waits only for the
            // workers that joined.
            if (index >= participants_ || !jobOpen_) {
                continue;
            }
            pending_.fetch_add(1);
            function = jobFunction_;
            body = jobBody_;
            count = count_;
            chunk = chunk_;
        }
        ClaimChunks(function, body, count, chunk);
        if (pending_.fetch_sub(1) == 1) {
            std::lock_guard<std::mutex> lock(mutex_);
            doneSignal_.notify_one();
        }
    }
}

void ThreadPool::RunJob(JobFunction function, void* body, int32_t n) {
    if (n <= 0) {
        return;
    }
    const int32_t participants = std::min(poolParticipants_, n);
    if (participants < 2 || n < 64 || tInsidePoolJob) {
        function(body, 0, n);
        return;
    }
    Dispatch(function, body, n, ChunkFor(n, participants), participants);
}

int32_t ThreadPool::TeamMembers(int32_t maxMembers) const {
    return tInsidePoolJob ? 1 : std::clamp(maxMembers, 1, poolParticipants_);
}

void ThreadPool::RunTeamJob(JobFunction function, void* body, int32_t members) {
    if (members < 2) {
        function(body, 0, 1);
        return;
    }
    // One index per claim: a thread whose member waits for the others cannot
    // claim a second one, so every member runs on a thread of its own.
    Dispatch(function, body, members, 1, members);
}

void ThreadPool::Dispatch(JobFunction function, void* body, int32_t n, int32_t chunk,
                          int32_t participants) {
    std::lock_guard<std::mutex> callLock(callMutex_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        count_ = n;
        jobFunction_ = function;
        jobBody_ = body;
        chunk_ = chunk;
        participants_ = participants;
        cursor_.store(0);
        pending_.store(0);
        jobOpen_ = true;
        ++generation_;
    }
    workSignal_.notify_all();
    ClaimChunks(function, body, n, chunk);
    {
        std::unique_lock<std::mutex> lock(mutex_);
        jobOpen_ = false;
        doneSignal_.wait(lock, [&] { return pending_.load() == 0; });
    }
    std::exception_ptr failure;
    {
        std::lock_guard<std::mutex> lock(failureMutex_);
        failure = failure_;
        failure_ = nullptr;
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

unsigned HardwareThreads() {
    return std::thread::hardware_concurrency();
}

ThreadPool& GetThreadPool() {
    // Function-local static: built on first use, joined at unload.
    static ThreadPool pool(ThreadPool::ParticipantsFor(HardwareThreads()));
    return pool;
}

void LowerCurrentThreadPriority() {
#if defined(_WIN32)
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#elif defined(__linux__)
    // Linux applies nice values per thread; +5 stands for "below normal".
    const pid_t threadId = pid_t(syscall(SYS_gettid));
    const int current = getpriority(PRIO_PROCESS, id_t(threadId));
    setpriority(PRIO_PROCESS, id_t(threadId), std::min(current + 5, 19));
#endif
}

}  // namespace df
