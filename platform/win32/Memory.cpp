// The machine's memory as GlobalMemoryStatusEx reports it, from the Linux
// kernel's /proc/meminfo: the physical memory and what is available for new
// work without swapping (MemAvailable counts the page cache that can be
// dropped, as Windows counts its standby list). Tests can lower what is
// available to see a run refused.

#include <unistd.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/win32/HostControl.h"
#include "platform/win32/TestLimit.h"
#include "platform/win32/Win32.h"

namespace {

std::atomic<ULONGLONG> gAvailableLimit{0};

// Kilobyte fields of /proc/meminfo; false when the file cannot be read.
bool ReadMemInfo(ULONGLONG& totalKb, ULONGLONG& availableKb, ULONGLONG& swapTotalKb,
                 ULONGLONG& swapFreeKb) {
    std::FILE* file = std::fopen("/proc/meminfo", "r");
    if (file == nullptr) {
        return false;
    }
    bool total = false;
    bool available = false;
    char line[256];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        unsigned long long value = 0;
        if (std::sscanf(line, "MemTotal: %llu kB", &value) == 1) {
            totalKb = value;
            total = true;
        } else if (std::sscanf(line, "MemAvailable: %llu kB", &value) == 1) {
            availableKb = value;
            available = true;
        } else if (std::sscanf(line, "SwapTotal: %llu kB", &value) == 1) {
            swapTotalKb = value;
        } else if (std::sscanf(line, "SwapFree: %llu kB", &value) == 1) {
            swapFreeKb = value;
        }
    }
    std::fclose(file);
    return total && available;
}

}  // namespace

namespace win32host {

void SetAvailablePhysicalMemory(ULONGLONG bytes) {
    gAvailableLimit.store(bytes);
}

}  // namespace win32host

BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status) {
    if (status == nullptr || status->dwLength != sizeof(MEMORYSTATUSEX)) {
        return FALSE;
    }
    ULONGLONG totalKb = 0, availableKb = 0, swapTotalKb = 0, swapFreeKb = 0;
    if (!ReadMemInfo(totalKb, availableKb, swapTotalKb, swapFreeKb)) {
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long freePages = sysconf(_SC_AVPHYS_PAGES);
        const long pageSize = sysconf(_SC_PAGESIZE);
        if (pages <= 0 || freePages < 0 || pageSize <= 0) {
            return FALSE;
        }
        totalKb = ULONGLONG(pages) * ULONGLONG(pageSize) / 1024;
        availableKb = ULONGLONG(freePages) * ULONGLONG(pageSize) / 1024;
    }
    ULONGLONG available = availableKb * 1024;
    const ULONGLONG limit = TestLimit(gAvailableLimit, "ONDRIX_AVAILABLE_PHYSICAL_MEMORY");
    if (limit != 0 && limit < available) {
        available = limit;
    }
    const ULONGLONG total = totalKb * 1024;
    status->ullTotalPhys = total;
    status->ullAvailPhys = available;
    status->dwMemoryLoad = total > 0 ? DWORD(100 - available * 100 / total) : 0;
    status->ullTotalPageFile = total + swapTotalKb * 1024;
    status->ullAvailPageFile = available + swapFreeKb * 1024;
    // A 64-bit process's user address space.
    status->ullTotalVirtual = ULONGLONG(1) << 47;
    status->ullAvailVirtual = status->ullTotalVirtual;
    status->ullAvailExtendedVirtual = 0;
    return TRUE;
}
