#pragma once

// Hands out the chunks of a sequence of steps to the members of one
// ThreadPool::RunTeam job: every chunk of step s - 1 has finished (and its
// writes are visible) before any chunk of step s starts. Members claim one
// chunk at a time from a shared ticket counter, so a member the system does
// not schedule holds up at most the one chunk it claimed, and one that never
// starts holds up nothing: the other members take its share. A member that
// waits for a step spins briefly, then sleeps until the step is complete, so
// that on a busy machine it leaves its core to the member it waits for.

#include <atomic>
#include <cstdint>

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
        : chunksPerStep_(chunksPerStep), total_(int64_t(steps) * chunksPerStep) {}
    StepSequence(const StepSequence&) = delete;
    StepSequence& operator=(const StepSequence&) = delete;

    // The next chunk once its step may start; false when none is left. A
    // member claims a chunk only when its step may start, so a member that
    // sleeps or is not scheduled never holds one the others wait for.
    bool Claim(int32_t& step, int32_t& chunk) {
        int32_t spin = 0;
        for (;;) {
            int64_t ticket = next_.load(std::memory_order_relaxed);
            if (ticket >= total_) {
                return false;
            }
            const int64_t stepStart = ticket / chunksPerStep_ * chunksPerStep_;
            const int64_t finished = finished_.load(std::memory_order_acquire);
            if (finished < stepStart) {
                if (spin++ < kSpins) {
                    CpuRelax();
                } else {
                    finished_.wait(finished, std::memory_order_acquire);
                }
                continue;
            }
            if (next_.compare_exchange_weak(ticket, ticket + 1, std::memory_order_acquire,
                                            std::memory_order_relaxed)) {
                step = int32_t(ticket / chunksPerStep_);
                chunk = int32_t(ticket % chunksPerStep_);
                return true;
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
    std::atomic<int64_t> next_{0};
    std::atomic<int64_t> finished_{0};
};

}  // namespace df
