#pragma once

// Fibers for the emulated device: each emulated thread of a block that uses
// a barrier gets its own stack and runs until it reaches the barrier or its
// end, then hands control back to the block's scheduler on the same OS
// thread. Internal to platform/cuda.

#include <memory>
#include <vector>

namespace cuda_emulation {

using FiberEntry = void (*)(void* argument);

struct Fiber;

// The fibers of one OS thread. Not thread-safe: each OS thread has its own.
class FiberScheduler {
public:
    FiberScheduler();
    ~FiberScheduler();
    FiberScheduler(const FiberScheduler&) = delete;
    FiberScheduler& operator=(const FiberScheduler&) = delete;

    // Prepares fiber `index` (created on first use) to run entry(argument)
    // from the beginning when it is next resumed.
    void Start(size_t index, FiberEntry entry, void* argument);

    // Runs fiber `index` until it yields or returns; true when it returned.
    bool Resume(size_t index);

    // From inside a fiber: back to the Resume that ran it.
    void Yield();

    bool InFiber() const { return running_ != nullptr; }

    // The fibers' stack size, in bytes.
    static size_t StackBytes();

    // Internal: what the first entry into a fiber runs.
    [[noreturn]] void RunFiber(Fiber& fiber);

private:
    [[noreturn]] void Finish(Fiber& fiber);

    std::vector<std::unique_ptr<Fiber>> fibers_;
    Fiber* running_ = nullptr;
    void* schedulerContext_ = nullptr;
    const void* schedulerStackBottom_ = nullptr;
    size_t schedulerStackBytes_ = 0;
    void* schedulerFakeStack_ = nullptr;
    // Used by the thread sanitizer's fiber calls only.
    [[maybe_unused]] void* schedulerRaceFiber_ = nullptr;
};

// The scheduler of the calling OS thread.
FiberScheduler& ThisThreadFibers();

}  // namespace cuda_emulation
