#include "platform/win32/MemoryAvailable.h"

#include <algorithm>

#include "platform/win32/JobObject.h"
#include "platform/win32/Win32.h"

namespace {

// What the job still lets this process commit. A job's limit counts every
// process of the job; the application runs alone in its job (as a render
// manager or a container starts it), so its own commit is what counts.
bool JobHeadroom(std::uint64_t& headroom) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    if (!QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &limits,
                                   sizeof(limits), nullptr))
        return false;
    const DWORD flags = limits.BasicLimitInformation.LimitFlags;
    std::uint64_t limit = 0;
    if (flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY)
        limit = limits.ProcessMemoryLimit;
    if ((flags & JOB_OBJECT_LIMIT_JOB_MEMORY) && (limit == 0 || limits.JobMemoryLimit < limit))
        limit = limits.JobMemoryLimit;
    if (limit == 0)
        return false;
    PROCESS_MEMORY_COUNTERS_EX counters{};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters)))
        return false;
    headroom = counters.PrivateUsage < limit ? limit - counters.PrivateUsage : 0;
    return true;
}

}  // namespace

std::uint64_t MemoryAvailable::Smaller() const {
    if (!limited)
        return machine;
    // A job with nothing left still tells: one byte, which no need fits in.
    return std::max<std::uint64_t>(machine == 0 ? job : std::min(machine, job), 1);
}

bool MemoryAvailable::JobIsSmaller() const {
    return limited && (machine == 0 || job < machine);
}

MemoryAvailable MemoryAvailableNow() {
    MemoryAvailable available;
    MEMORYSTATUSEX status;
    status.dwLength = sizeof(status);
    if (GlobalMemoryStatusEx(&status))
        available.machine = status.ullAvailPhys;
    available.limited = JobHeadroom(available.job);
    return available;
}

ProcessMemory ProcessMemoryNow() {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters)))
        return {};
    return {counters.PrivateUsage, std::max(counters.PeakPagefileUsage, counters.PrivateUsage)};
}
