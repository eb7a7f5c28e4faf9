#include "simulator/RunMemoryCheck.h"

#include <algorithm>
#include <cstdio>

#include "platform/win32/Win32.h"
#include "solver/GpuBackendApi.h"
#include "solver/MemoryNeed.h"

RunMemoryNeed SolverMemoryNeed(const df::SolverSettings& settings, uint64_t particles,
                               uint64_t candidates) {
    RunMemoryNeed need;
    need.hostBytes = std::max(df::EstimateSolverHostBytes(settings, particles, true),
                              df::EstimateFirstFillHostBytes(settings, candidates, particles));
    df::SolverGrid grid;
    if (settings.useGpu && df::SolverGridOf(settings, grid) && df::IsCudaDeviceAvailable()) {
        need.deviceBytes =
            df::EstimateGpuBackendBytes(grid.nx, grid.ny, grid.nz, particles, settings, true);
        need.deviceMemory = &df::GpuDeviceMemory;
    }
    return need;
}

uint64_t AvailablePhysicalMemory() {
    MEMORYSTATUSEX status;
    status.dwLength = sizeof(status);
    if (!GlobalMemoryStatusEx(&status))
        return 0;
    return status.ullAvailPhys;
}

std::wstring MemorySizeText(uint64_t bytes) {
    wchar_t text[32];
    if (bytes >= 1000000000ull)
        std::swprintf(text, 32, L"%.1f GB", double(bytes) / 1e9);
    else if (bytes >= 10000000ull)
        std::swprintf(text, 32, L"%.0f MB", double(bytes) / 1e6);
    else if (bytes >= 1000000ull)
        std::swprintf(text, 32, L"%.1f MB", double(bytes) / 1e6);
    else
        std::swprintf(text, 32, L"%.0f kB", double(bytes) / 1e3);
    return text;
}

bool RunFitsInMemory(const RunMemoryNeed& need, const wchar_t* what, std::wstring& refusal,
                     const MemoryRemedy& remedy) {
    const uint64_t available = AvailablePhysicalMemory();
    if (available != 0 && need.hostBytes > available) {
        refusal = std::wstring(what) + L" needs about " + MemorySizeText(need.hostBytes) +
                  L" of memory, but only " + MemorySizeText(available) + L" is available: " +
                  remedy.host;
        return false;
    }
    uint64_t deviceFree = 0;
    uint64_t deviceTotal = 0;
    if (need.deviceBytes > 0 && need.deviceMemory != nullptr &&
        need.deviceMemory(deviceFree, deviceTotal) && need.deviceBytes > deviceFree) {
        refusal = std::wstring(what) + L" needs about " + MemorySizeText(need.deviceBytes) +
                  L" on the GPU, but only " + MemorySizeText(deviceFree) + L" of its " +
                  MemorySizeText(deviceTotal) + L" is free: " + remedy.device;
        return false;
    }
    return true;
}
