#pragma once
// The memory a process may still take for new work, as the system gives it:
// the physical memory the machine has available, and what the job object the
// process runs in still lets it commit (a render manager's or a container's
// limit; on Linux the process's control group). The one place that knows
// where those figures are read.

#include <cstdint>

struct MemoryAvailable {
    // The machine's available physical memory; 0 when it cannot tell.
    std::uint64_t machine = 0;
    // What the job's memory limit still allows beyond what the process has
    // committed; meaningful only with `limited`.
    std::uint64_t job = 0;
    bool limited = false;

    // The smaller of the two: what a run may take. 0 when neither can be
    // told (a machine that cannot tell lets work go); at least 1 under a
    // job's limit.
    std::uint64_t Smaller() const;
    // The job's figure is the smaller one.
    bool JobIsSmaller() const;
};

// Reads both figures now.
MemoryAvailable MemoryAvailableNow();

// The private memory the process holds, as a job's limit counts it: what a
// run measures of itself between frames. All 0 when the system cannot tell.
struct ProcessMemory {
    // What it holds now.
    std::uint64_t now = 0;
    // The most it has held since it started.
    std::uint64_t peak = 0;
};
ProcessMemory ProcessMemoryNow();
