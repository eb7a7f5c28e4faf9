#include "simulator/RunMemoryCheck.h"

#include <algorithm>

#include "platform/win32/MemoryAvailable.h"
#include "simulator/SimSession.h"
#include "solver/GpuBackendApi.h"
#include "solver/MemoryNeed.h"
#include "solver/MemorySizeText.h"

namespace {

// What the viewport keeps of the shown frame, per mesh vertex: the display
// frame's copy and the application's mesh built from it (positions,
// velocities, faces and normals: 110 measured on the dam break and a jet)
// and what the viewport keeps of the two triangles it draws (the
// application here keeps a record of every triangle it draws, 300 bytes).
constexpr double kDisplayVertexBytes = 110.0 + 2.0 * 300.0;
// Frames the run keeps beside the one being built while the disk keeps up:
// the latest frame and the one a writer holds.
constexpr uint64_t kFramesKept = 2;

void AddDeviceNeed(const df::SolverSettings& settings, uint64_t particles, RunMemoryNeed& need) {
    df::SolverGrid grid;
    if (settings.useGpu && df::SolverGridOf(settings, grid) && df::IsCudaDeviceAvailable()) {
        need.deviceBytes =
            df::EstimateGpuBackendBytes(grid.nx, grid.ny, grid.nz, particles, settings, true);
        need.deviceMemory = &df::GpuDeviceMemory;
    }
}

// True when `bytes` fits the memory the system gives the process now (a
// machine that cannot tell lets it go); otherwise false, with `shortfall`
// saying "needs about 95 MB of memory, but only 80 MB is available", naming
// the application's memory limit when that is what leaves less.
bool HostHasRoomFor(uint64_t bytes, std::wstring& shortfall) {
    const MemoryAvailable available = MemoryAvailableNow();
    const uint64_t room = available.Smaller();
    if (room == 0 || bytes <= room)
        return true;
    shortfall = L"needs about " + df::WideMemorySizeText(bytes) + L" of memory, but only " +
                df::WideMemorySizeText(room) + L" is available";
    if (available.JobIsSmaller())
        shortfall += L" under the memory limit the application runs in";
    return false;
}

}  // namespace

RunMemoryNeed SolverMemoryNeed(const df::SolverSettings& settings, uint64_t particles,
                               uint64_t framesHeld) {
    RunMemoryNeed need;
    const double frames = double(framesHeld) * double(df::EstimateFrameBytes(settings, particles));
    need.hostBytes = df::SaturatingAdd(df::EstimateSolverHostBytes(settings, particles, true),
                                       df::WholeCount(frames));
    AddDeviceNeed(settings, particles, need);
    return need;
}

uint64_t SimulationMemory::Total() const {
    const uint64_t steady = df::SaturatingAdd(df::SaturatingAdd(solver.Total(), frames), display);
    return std::max(steady, firstFill);
}

SimulationMemory EstimateSimulationMemory(const df::SolverSettings& settings,
                                          const RunLiquid& liquid) {
    SimulationMemory memory;
    memory.particles = std::max(liquid.most, liquid.firstFill);
    memory.solver = df::EstimateSolverMemory(settings, memory.particles, true, liquid.coloured);
    const df::FrameCounts frame =
        df::EstimateFrameCounts(settings, memory.particles, liquid.coloured);
    memory.frames = df::WholeCount(double(kFramesKept) * double(df::FrameBytes(frame)));
    memory.display = df::WholeCount(double(frame.vertices) * kDisplayVertexBytes);
    memory.firstFill =
        df::EstimateFirstFillHostBytes(settings, liquid.candidates, liquid.firstFill);
    return memory;
}

RunMemoryNeed SimulationMemoryNeed(const df::SolverSettings& settings,
                                   const SimulationMemory& memory) {
    RunMemoryNeed need;
    need.hostBytes = memory.Total();
    AddDeviceNeed(settings, memory.particles, need);
    return need;
}

RunHolding HoldingAfter(const df::FrameCounts& before, const df::FrameCounts& now) {
    auto added = [](uint64_t from, uint64_t to) { return to > from ? to - from : 0; };
    RunHolding holding;
    holding.frame = now;
    holding.grown.particles = added(before.particles, now.particles);
    holding.grown.vertices = added(before.vertices, now.vertices);
    holding.grown.whitewater = added(before.whitewater, now.whitewater);
    holding.grown.coloured = now.coloured;
    return holding;
}

uint64_t NextFrameNeed(const df::SolverSettings& settings, const RunHolding& holding) {
    df::FrameCounts next = holding.frame;
    next.particles = df::SaturatingAdd(next.particles, holding.grown.particles);
    next.vertices = df::SaturatingAdd(next.vertices, holding.grown.vertices);
    next.whitewater = df::SaturatingAdd(next.whitewater, holding.grown.whitewater);
    const uint64_t solver =
        df::ParticleBytes(settings, holding.grown.particles, holding.grown.whitewater);
    const uint64_t display = df::WholeCount(double(holding.grown.vertices) * kDisplayVertexBytes);
    return df::SaturatingAdd(df::SaturatingAdd(df::ExportBytes(settings, next), solver), display);
}

bool NextFrameFits(const df::SolverSettings& settings, const RunHolding& holding,
                   std::wstring& why) {
    return HostHasRoomFor(NextFrameNeed(settings, holding), why);
}

std::wstring SimulationMemoryText(const SimulationMemory& memory) {
    return L"about " + df::WideMemorySizeText(memory.Total()) + L": grid " +
           df::WideMemorySizeText(memory.solver.grid) + L", particles " +
           df::WideMemorySizeText(memory.solver.particles) + L" (an estimated " +
           std::to_wstring(memory.particles) + L"), surface being built " +
           df::WideMemorySizeText(memory.solver.surface) + L", frames kept for the cache writers " +
           df::WideMemorySizeText(memory.frames) + L", viewport " +
           df::WideMemorySizeText(memory.display);
}

bool RunFitsInMemory(const RunMemoryNeed& need, const wchar_t* what, std::wstring& refusal,
                     const MemoryRemedy& remedy) {
    return HostFitsInMemory(need, what, refusal, remedy) &&
           DeviceFitsInMemory(need, what, refusal, remedy);
}

bool HostFitsInMemory(const RunMemoryNeed& need, const wchar_t* what, std::wstring& refusal,
                      const MemoryRemedy& remedy) {
    std::wstring shortfall;
    if (HostHasRoomFor(need.hostBytes, shortfall))
        return true;
    refusal = std::wstring(what) + L" " + shortfall + L": " + remedy.host;
    return false;
}

bool DeviceFitsInMemory(const RunMemoryNeed& need, const wchar_t* what, std::wstring& refusal,
                        const MemoryRemedy& remedy) {
    uint64_t deviceFree = 0;
    uint64_t deviceTotal = 0;
    if (need.deviceBytes > 0 && need.deviceMemory != nullptr &&
        need.deviceMemory(deviceFree, deviceTotal) && need.deviceBytes > deviceFree) {
        refusal = std::wstring(what) + L" needs about " + df::WideMemorySizeText(need.deviceBytes) +
                  L" on the GPU, but only " + df::WideMemorySizeText(deviceFree) + L" of its " +
                  df::WideMemorySizeText(deviceTotal) + L" is free: " + remedy.device;
        return false;
    }
    return true;
}
