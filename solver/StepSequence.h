#pragma once

// Hands out the chunks of a sequence of steps to the members of one
// ThreadPool::RunTeam job: every chunk of step s - 1 has finished (and its
// writes are visible) before any chunk of step s starts. Members claim one
// chunk at a time, so a member the system does not schedule holds up at most
// the one chunk it claimed, and one that never starts holds up nothing: the
// other members take its share. A member first claims its own chunks (the
// same ones in every step, so the data of a chunk stays in the cache of the
// core that swept it last) and then any chunk left. A member that waits for
// a step spins briefly, then sleeps until the step is complete, so that on a
// busy machine it leaves its core to the member it waits for.

#include <atomic>
#include <cstdint>
#include <memory>

#if defined(_MSC_VER)
#include <intrin.h>
#endif

namespace df {

inline void CpuRelax() {
#if defined(_MSC_VER)
    _mm_pause();
#elif defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

class StepSequence {
public:
    StepSequence(int32_t steps, int32_t chunksPerStep)
        : chunksPerStep_(chunksPerStep),
          total_(int64_t(steps) * chunksPerStep),
          claimedUpTo_(std::make_unique<std::atomic<int32_t>[]>(size_t(chunksPerStep))) {
        for (int32_t chunk = 0; chunk < chunksPerStep; ++chunk) {
            claimedUpTo_[size_t(chunk)].store(0, std::memory_order_relaxed);
        }
    }
    StepSequence(const StepSequence&) = delete;
    StepSequence& operator=(const StepSequence&) = delete;

    // The next chunk once its step may start; false when none is left.
    // Member `member` of `members` owns an equal run of the chunks and
    // takes those first. A member claims a chunk only when its step may
    // start, so a member that sleeps or is not scheduled never holds one
    // the others wait for.
    bool Claim(int32_t& step, int32_t& chunk, int32_t member = 0, int32_t members = 1) {
        const int32_t first = int32_t(int64_t(chunksPerStep_) * member / members);
        int32_t spin = 0;
        for (;;) {
            const int64_t finished = finished_.load(std::memory_order_acquire);
            if (finished >= total_) {
                return false;
            }
            // Every step up to the one in progress is open; all chunks of
            // the earlier ones are claimed.
            const int32_t open = int32_t(finished / chunksPerStep_);
            for (int32_t n = 0; n < chunksPerStep_; ++n) {
                const int32_t candidate = (first + n) % chunksPerStep_;
                std::atomic<int32_t>& claimed = claimedUpTo_[size_t(candidate)];
                int32_t expected = open;
                if (claimed.load(std::memory_order_relaxed) == open &&
                    claimed.compare_exchange_strong(expected, open + 1, std::memory_order_acquire,
                                                    std::memory_order_relaxed)) {
                    step = open;
                    chunk = candidate;
                    return true;
                }
            }
            // Every chunk of the open step is taken: wait for it to finish.
            if (spin++ < kSpins) {
                CpuRelax();
            } else {
                finished_.wait(finished, std::memory_order_acquire);
            }
        }
    }

    // Marks a claimed chunk as done; the last chunk of a step wakes the
    // members that sleep on it.
    void Finish() {
        const int64_t finished = finished_.fetch_add(1, std::memory_order_acq_rel) + 1;
        if (finished % chunksPerStep_ == 0) {
            finished_.notify_all();
        }
    }

private:
    static constexpr int32_t kSpins = 2000;
    const int32_t chunksPerStep_;
    const int64_t total_;
    // Per chunk: the steps it has been claimed for (it is free in step s
    // while this is s).
    std::unique_ptr<std::atomic<int32_t>[]> claimedUpTo_;
    std::atomic<int64_t> finished_{0};
};

}  // namespace df
