#pragma once

// Hands out the chunks of a sequence of steps to the members of one
// ThreadPool::RunTeam job: every chunk of step s - 1 has finished (and its
// writes are visible) before any chunk of step s starts. Members claim one
// chunk at a time from a shared ticket counter, so a member the system does
// not schedule holds up at most the one chunk it claimed, and one that never
// starts holds up nothing: the other members take its share.

#include <atomic>
#include <cstdint>
#include <thread>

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

    // The next chunk once its step may start; false when none is left.
    bool Claim(int32_t& step, int32_t& chunk) {
        const int64_t ticket = next_.fetch_add(1, std::memory_order_relaxed);
        if (ticket >= total_) {
            return false;
        }
        step = int32_t(ticket / chunksPerStep_);
        chunk = int32_t(ticket % chunksPerStep_);
        const int64_t stepStart = int64_t(step) * chunksPerStep_;
        for (int32_t spin = 0; finished_.load(std::memory_order_acquire) < stepStart; ++spin) {
            if (spin < kSpins) {
                CpuRelax();
            } else {
                std::this_thread::yield();
            }
        }
        return true;
    }

    // Marks a claimed chunk as done.
    void Finish() { finished_.fetch_add(1, std::memory_order_acq_rel); }

private:
    static constexpr int32_t kSpins = 2000;
    const int32_t chunksPerStep_;
    const int64_t total_;
    std::atomic<int64_t> next_{0};
    std::atomic<int64_t> finished_{0};
};

}  // namespace df
