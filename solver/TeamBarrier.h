#pragma once

// A barrier for the members of one ThreadPool::RunTeam job: each member's
// writes before Arrive are visible to every member after it. Members spin
// briefly, since the steps between barriers are short, then sleep on the
// counter so that a loaded machine does not lose cores to spinning.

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

class TeamBarrier {
public:
    explicit TeamBarrier(int32_t members) : members_(members) {}
    TeamBarrier(const TeamBarrier&) = delete;
    TeamBarrier& operator=(const TeamBarrier&) = delete;

    void Arrive() {
        if (members_ < 2) {
            return;
        }
        const uint32_t phase = phase_.load(std::memory_order_acquire);
        if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == members_) {
            arrived_.store(0, std::memory_order_relaxed);
            phase_.store(phase + 1, std::memory_order_release);
            phase_.notify_all();
            return;
        }
        for (int32_t spin = 0; spin < kSpins; ++spin) {
            if (phase_.load(std::memory_order_acquire) != phase) {
                return;
            }
            CpuRelax();
        }
        while (phase_.load(std::memory_order_acquire) == phase) {
            phase_.wait(phase, std::memory_order_acquire);
        }
    }

private:
    static constexpr int32_t kSpins = 2000;
    const int32_t members_;
    std::atomic<int32_t> arrived_{0};
    std::atomic<uint32_t> phase_{0};
};

}  // namespace df
