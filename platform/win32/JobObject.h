#pragma once
// The job object a process runs in and the process's own memory counters, as
// Windows reports them. A job object is how Windows confines a group of
// processes (a render manager's or a container's limit on the memory they may
// commit). The stand-in maps it to what confines a process on Linux: the
// memory limit of the process's control group (cgroup v2 memory.max, v1
// memory.limit_in_bytes, and those of the groups above it). A group's limit
// counts everything the group holds, so the job's limit is reported as the
// process can reach it: its own private memory and the least room a group's
// limit leaves beyond what that group holds (other processes, page cache the
// kernel cannot give back at once).

#include <cstddef>
#include <cstdint>

#include "platform/win32/FileApi.h"
#include "platform/win32/Win32.h"

using SIZE_T = std::size_t;
using ULONG_PTR = std::uintptr_t;

// Information classes of QueryInformationJobObject (only the extended limits
// are served).
enum JOBOBJECTINFOCLASS {
    JobObjectBasicLimitInformation = 2,
    JobObjectExtendedLimitInformation = 9,
};

// Limit flags.
constexpr DWORD JOB_OBJECT_LIMIT_PROCESS_MEMORY = 0x00000100;
constexpr DWORD JOB_OBJECT_LIMIT_JOB_MEMORY = 0x00000200;

struct LARGE_INTEGER {
    long long QuadPart = 0;
};

struct JOBOBJECT_BASIC_LIMIT_INFORMATION {
    LARGE_INTEGER PerProcessUserTimeLimit;
    LARGE_INTEGER PerJobUserTimeLimit;
    DWORD LimitFlags = 0;
    SIZE_T MinimumWorkingSetSize = 0;
    SIZE_T MaximumWorkingSetSize = 0;
    DWORD ActiveProcessLimit = 0;
    ULONG_PTR Affinity = 0;
    DWORD PriorityClass = 0;
    DWORD SchedulingClass = 0;
};

struct IO_COUNTERS {
    ULONGLONG ReadOperationCount = 0;
    ULONGLONG WriteOperationCount = 0;
    ULONGLONG OtherOperationCount = 0;
    ULONGLONG ReadTransferCount = 0;
    ULONGLONG WriteTransferCount = 0;
    ULONGLONG OtherTransferCount = 0;
};

// The memory limits are in bytes of committed memory: ProcessMemoryLimit for
// each process of the job, JobMemoryLimit for all of them together.
struct JOBOBJECT_EXTENDED_LIMIT_INFORMATION {
    JOBOBJECT_BASIC_LIMIT_INFORMATION BasicLimitInformation;
    IO_COUNTERS IoInfo;
    SIZE_T ProcessMemoryLimit = 0;
    SIZE_T JobMemoryLimit = 0;
    SIZE_T PeakProcessMemoryUsed = 0;
    SIZE_T PeakJobMemoryUsed = 0;
};

// With a null job, the job of the calling process; a process in no job gets
// a record without memory limit flags. False for another information class or
// a length that does not fit it.
BOOL QueryInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS informationClass, LPVOID information,
                               DWORD length, DWORD* returnLength);

// The calling process's pseudo handle.
HANDLE GetCurrentProcess();

// A process's memory counters, in bytes. PrivateUsage is the memory the
// process has committed for itself (what a job's memory limit counts), and
// PeakPagefileUsage the most it has committed since it started; the
// stand-in gives the process's resident private memory and its swap, and
// their peak as the kernel's peak of resident memory tells it.
struct PROCESS_MEMORY_COUNTERS_EX {
    DWORD cb = sizeof(PROCESS_MEMORY_COUNTERS_EX);
    DWORD PageFaultCount = 0;
    SIZE_T PeakWorkingSetSize = 0;
    SIZE_T WorkingSetSize = 0;
    SIZE_T QuotaPeakPagedPoolUsage = 0;
    SIZE_T QuotaPagedPoolUsage = 0;
    SIZE_T QuotaPeakNonPagedPoolUsage = 0;
    SIZE_T QuotaNonPagedPoolUsage = 0;
    SIZE_T PagefileUsage = 0;
    SIZE_T PeakPagefileUsage = 0;
    SIZE_T PrivateUsage = 0;
};
using PROCESS_MEMORY_COUNTERS = PROCESS_MEMORY_COUNTERS_EX;

// Only the calling process is served; `length` must hold the record.
BOOL GetProcessMemoryInfo(HANDLE process, PROCESS_MEMORY_COUNTERS* counters, DWORD length);
