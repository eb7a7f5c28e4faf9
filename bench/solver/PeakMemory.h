#pragma once

// The process's peak resident memory, for the timed scene programs. Reset
// before each run so that a run reports its own peak: on Linux the kernel's
// high-water mark (VmHWM), which writing "5" to /proc/self/clear_refs sets
// back to what the process holds now, once the allocator has given back
// what an earlier run freed. 0 where it cannot be read.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace bench {

inline void ResetPeakMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
#if defined(__linux__)
    if (std::FILE* file = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", file);
        std::fclose(file);
    }
#endif
}

inline uint64_t PeakMemoryBytes() {
    uint64_t kilobytes = 0;
#if defined(__linux__)
    if (std::FILE* file = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, file) != nullptr) {
            if (std::strncmp(line, "VmHWM:", 6) == 0) {
                kilobytes = std::strtoull(line + 6, nullptr, 10);
            }
        }
        std::fclose(file);
    }
#endif
    return kilobytes * 1024;
}

}  // namespace bench
