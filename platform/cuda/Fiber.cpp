#include "platform/cuda/Fiber.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define DF_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DF_FIBER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define DF_FIBER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DF_FIBER_TSAN 1
#endif
#endif

#if defined(DF_FIBER_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(DF_FIBER_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

#if defined(__x86_64__)
// A context switch saves only the six registers the calling convention asks
// a callee to keep on the old stack, stores its stack pointer, and restores
// the same from the new one. The floating-point control words are left
// alone: every fiber of an OS thread shares them and kernels never change
// them (saving them costs more than the rest of the switch). glibc's
// swapcontext would also make a signal-mask system call per switch, and
// barrier kernels switch thousands of times per block.
asm(R"(
    .pushsection .text
    .globl ondrix_fiber_switch
    .type ondrix_fiber_switch, @function
ondrix_fiber_switch:
    .cfi_startproc
    endbr64
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .cfi_endproc
    .size ondrix_fiber_switch, .-ondrix_fiber_switch

    .globl ondrix_fiber_start
    .type ondrix_fiber_start, @function
ondrix_fiber_start:
    endbr64
    movq %rbx, %rdi
    callq *%r12
    ud2
    .size ondrix_fiber_start, .-ondrix_fiber_start
    .popsection
)");

extern "C" void ondrix_fiber_switch(void** saveContext, void* nextContext);
extern "C" void ondrix_fiber_start();
#else
#include <ucontext.h>
#endif

namespace cuda_emulation {

struct Fiber {
    FiberScheduler* scheduler = nullptr;
    void* mapping = nullptr;
    size_t mappingBytes = 0;
    char* stackBottom = nullptr;
    size_t stackBytes = 0;
    FiberEntry entry = nullptr;
    void* argument = nullptr;
    bool finished = true;
    void* context = nullptr;
    void* fakeStack = nullptr;
    void* raceFiber = nullptr;
#if !defined(__x86_64__)
    ucontext_t ucontext;
#endif
};

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "CUDA emulation: %s\n", what);
    std::abort();
}

// Stack tops are staggered by a cache line per fiber: with the same page
// offset every fiber's top frame would fall into the same cache set, and a
// block of 256 fibers would miss on every switch.
void AllocateStack(Fiber& fiber, size_t index) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    fiber.mappingBytes = FiberScheduler::StackBytes() + page;
    fiber.stackBytes = FiberScheduler::StackBytes() - (index % 64) * 64;
    fiber.mapping = mmap(nullptr, fiber.mappingBytes, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (fiber.mapping == MAP_FAILED) {
        Fail("cannot map a fiber stack");
    }
    // The lowest page stays inaccessible, so an overflow faults at once.
    mprotect(fiber.mapping, page, PROT_NONE);
    fiber.stackBottom = static_cast<char*>(fiber.mapping) + page;
}

#if defined(__x86_64__)
void EnterFiber(Fiber* fiber) {
    fiber->scheduler->RunFiber(*fiber);
}

// Builds the frame ondrix_fiber_switch pops on the first switch: six
// registers (rbx carries the fiber, r12 the entry) and the return address
// ondrix_fiber_start, which then calls EnterFiber with an aligned stack.
void PrepareContext(Fiber& fiber) {
    auto top = reinterpret_cast<uintptr_t>(fiber.stackBottom + fiber.stackBytes) & ~uintptr_t(15);
    auto* frame = reinterpret_cast<uint64_t*>(top - 56);
    frame[0] = 0;                                                // r15
    frame[1] = 0;                                                // r14
    frame[2] = 0;                                                // r13
    frame[3] = reinterpret_cast<uint64_t>(&EnterFiber);          // r12
    frame[4] = reinterpret_cast<uint64_t>(&fiber);               // rbx
    frame[5] = 0;                                                // rbp
    frame[6] = reinterpret_cast<uint64_t>(&ondrix_fiber_start);  // return address
    fiber.context = frame;
}
#else
void EnterFiberParts(unsigned int high, unsigned int low) {
    auto* fiber = reinterpret_cast<Fiber*>((uintptr_t(high) << 16 << 16) | uintptr_t(low));
    fiber->scheduler->RunFiber(*fiber);
}

void PrepareContext(Fiber& fiber) {
    getcontext(&fiber.ucontext);
    fiber.ucontext.uc_stack.ss_sp = fiber.stackBottom;
    fiber.ucontext.uc_stack.ss_size = fiber.stackBytes;
    fiber.ucontext.uc_link = nullptr;
    const auto address = reinterpret_cast<uintptr_t>(&fiber);
    makecontext(&fiber.ucontext, reinterpret_cast<void (*)()>(&EnterFiberParts), 2,
                unsigned(address >> 16 >> 16), unsigned(address & 0xFFFFFFFFu));
}
#endif

}  // namespace

FiberScheduler::FiberScheduler() = default;

FiberScheduler::~FiberScheduler() {
    for (const std::unique_ptr<Fiber>& fiber : fibers_) {
#if defined(DF_FIBER_TSAN)
        __tsan_destroy_fiber(fiber->raceFiber);
#endif
        munmap(fiber->mapping, fiber->mappingBytes);
    }
#if !defined(__x86_64__)
    delete static_cast<ucontext_t*>(schedulerContext_);
#endif
}

size_t FiberScheduler::StackBytes() {
#if defined(DF_FIBER_ASAN) || defined(DF_FIBER_TSAN)
    return size_t(1) << 20;
#else
    return size_t(256) << 10;
#endif
}

void FiberScheduler::Start(size_t index, FiberEntry entry, void* argument) {
    while (fibers_.size() <= index) {
        auto fiber = std::make_unique<Fiber>();
        fiber->scheduler = this;
        AllocateStack(*fiber, fibers_.size());
#if defined(DF_FIBER_TSAN)
        fiber->raceFiber = __tsan_create_fiber(0);
#endif
        fibers_.push_back(std::move(fiber));
    }
    Fiber& fiber = *fibers_[index];
#if defined(DF_FIBER_ASAN)
    // The last run's outermost frames never returned; forget their poisoning.
    // They sit at the top of the stack, and clearing the shadow of the whole
    // stack at every start made barrier kernels crawl under the sanitizer.
    const size_t dirtyBytes = std::min(fiber.stackBytes, size_t(64) << 10);
    __asan_unpoison_memory_region(fiber.stackBottom + fiber.stackBytes - dirtyBytes, dirtyBytes);
#endif
    fiber.entry = entry;
    fiber.argument = argument;
    fiber.finished = false;
    fiber.fakeStack = nullptr;
    PrepareContext(fiber);
}

bool FiberScheduler::Resume(size_t index) {
    Fiber& fiber = *fibers_[index];
    if (fiber.finished) {
        Fail("a finished fiber was resumed");
    }
    running_ = &fiber;
#if defined(DF_FIBER_TSAN)
    schedulerRaceFiber_ = __tsan_get_current_fiber();
    __tsan_switch_to_fiber(fiber.raceFiber, 0);
#endif
#if defined(DF_FIBER_ASAN)
    __sanitizer_start_switch_fiber(&schedulerFakeStack_, fiber.stackBottom, fiber.stackBytes);
#endif
#if defined(__x86_64__)
    ondrix_fiber_switch(&schedulerContext_, fiber.context);
#else
    if (schedulerContext_ == nullptr) {
        schedulerContext_ = new ucontext_t;
    }
    swapcontext(static_cast<ucontext_t*>(schedulerContext_), &fiber.ucontext);
#endif
#if defined(DF_FIBER_ASAN)
    __sanitizer_finish_switch_fiber(schedulerFakeStack_, nullptr, nullptr);
#endif
    running_ = nullptr;
    return fiber.finished;
}

void FiberScheduler::Yield() {
    Fiber* fiber = running_;
    if (fiber == nullptr) {
        Fail("a fiber yield outside any fiber");
    }
#if defined(DF_FIBER_TSAN)
    __tsan_switch_to_fiber(schedulerRaceFiber_, 0);
#endif
#if defined(DF_FIBER_ASAN)
    __sanitizer_start_switch_fiber(&fiber->fakeStack, schedulerStackBottom_, schedulerStackBytes_);
#endif
#if defined(__x86_64__)
    ondrix_fiber_switch(&fiber->context, schedulerContext_);
#else
    swapcontext(&fiber->ucontext, static_cast<ucontext_t*>(schedulerContext_));
#endif
#if defined(DF_FIBER_ASAN)
    __sanitizer_finish_switch_fiber(fiber->fakeStack, &schedulerStackBottom_,
                                    &schedulerStackBytes_);
#endif
}

void FiberScheduler::RunFiber(Fiber& fiber) {
#if defined(DF_FIBER_ASAN)
    __sanitizer_finish_switch_fiber(nullptr, &schedulerStackBottom_, &schedulerStackBytes_);
#endif
    fiber.entry(fiber.argument);
    Finish(fiber);
}

void FiberScheduler::Finish(Fiber& fiber) {
    fiber.finished = true;
#if defined(DF_FIBER_TSAN)
    __tsan_switch_to_fiber(schedulerRaceFiber_, 0);
#endif
#if defined(DF_FIBER_ASAN)
    __sanitizer_start_switch_fiber(nullptr, schedulerStackBottom_, schedulerStackBytes_);
#endif
#if defined(__x86_64__)
    ondrix_fiber_switch(&fiber.context, schedulerContext_);
#else
    swapcontext(&fiber.ucontext, static_cast<ucontext_t*>(schedulerContext_));
#endif
    Fail("a finished fiber was resumed");
}

FiberScheduler& ThisThreadFibers() {
    static thread_local FiberScheduler scheduler;
    return scheduler;
}

}  // namespace cuda_emulation
