#include "simulator/RunMemoryCheck.h"

#include <algorithm>

#include "platform/win32/MemoryAvailable.h"
#include "solver/GpuBackendApi.h"
#include "solver/MemoryNeed.h"
#include "solver/MemorySizeText.h"

namespace {

// What the viewport keeps of the shown frame, per mesh vertex: the display
// frame's copy and the application's mesh built from it (positions,
// velocities, faces and normals: 110 measured on the dam break and a jet).
// The viewport keeps nothing of what it draws.
constexpr double kDisplayVertexBytes = 110.0;
// Frames the run keeps beside the one being built while the disk keeps up:
// the latest frame, which the viewport reads and a writer writes. Frames that
// wait longer for a slow disk are counted by the check before each frame.
constexpr uint64_t kFramesKept = 1;
// What the allocator holds beyond what the run asks of it: blocks of every
// size leave gaps, and each worker thread's heap keeps what the mesher's
// scratch freed there, so that the threads together hold about as much
// again as the mesher asks for at once. (The resident peaks of a jet, a
// splash, a dam and a wide pool of bench/host/run_memory were their heaps'
// peaks, as heaptrack measured them, and 14 to 46 % more.)
constexpr double kSlackShare = 0.05;
constexpr uint64_t kSlackBytes = 5000000;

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

// The gaps between blocks the allocator leaves in `bytes` more that a run
// asks of it.
uint64_t SlackOf(uint64_t bytes) {
    return df::WholeCount(double(bytes) * kSlackShare);
}

}  // namespace

uint64_t DisplayBytes(uint64_t vertices) {
    return df::WholeCount(double(vertices) * kDisplayVertexBytes);
}

RunMemoryNeed SolverMemoryNeed(const df::SolverSettings& settings, uint64_t particles,
                               uint64_t framesHeld) {
    RunMemoryNeed need;
    const double frames = double(framesHeld) * double(df::EstimateFrameBytes(settings, particles));
    need.hostBytes = df::SaturatingAdd(df::EstimateSolverHostBytes(settings, particles, true),
                                       df::WholeCount(frames));
    AddDeviceNeed(settings, particles, need);
    return need;
}

uint64_t AllocatorSlack(uint64_t heapBytes, uint64_t vertices) {
    return df::SaturatingAdd(df::SaturatingAdd(SlackOf(heapBytes), kSlackBytes),
                             df::MesherScratchBytes(vertices));
}

uint64_t SimulationMemory::Heap() const {
    const uint64_t steady = df::SaturatingAdd(df::SaturatingAdd(solver.Total(), frames), display);
    return std::max(steady, firstFill);
}

uint64_t SimulationMemory::Slack() const {
    return AllocatorSlack(Heap(), vertices);
}

uint64_t SimulationMemory::Total() const {
    return df::SaturatingAdd(Heap(), Slack());
}

SimulationMemory EstimateSimulationMemory(const df::SolverSettings& settings,
                                          const RunLiquid& liquid) {
    SimulationMemory memory;
    memory.particles = std::max(liquid.most, liquid.firstFill);
    df::FrameCounts frame = df::EstimateFrameCounts(settings, memory.particles, liquid.coloured);
    if (liquid.vertices)
        frame.vertices = *liquid.vertices;
    memory.solver = df::EstimateSolverMemory(settings, frame, true);
    memory.frames = df::WholeCount(double(kFramesKept) * double(df::FrameBytes(frame)));
    memory.display = DisplayBytes(frame.vertices);
    memory.vertices = frame.vertices;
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

uint64_t RunHolding::MostMeasuredGrowth() const {
    return *std::max_element(measuredGrowth.begin(), measuredGrowth.end());
}

uint64_t RunHolding::Climb(uint64_t unknown) const {
    if (measured == 0 || measuredPeak <= peakBefore)
        return unknown;
    return measuredPeak > measured ? measuredPeak - measured : 0;
}

void RunHolding::AfterDraw(const ProcessMemory& now) {
    drawnVertices = frame.vertices;
    if (now.now != 0) {
        measured = now.now;
        measuredPeak = now.peak;
    }
}

RunHolding FirstHolding(const df::FrameCounts& now, const ProcessMemory& measured,
                        uint64_t peakBefore) {
    RunHolding holding;
    holding.frame = now;
    holding.measured = measured.now;
    holding.measuredPeak = measured.peak;
    holding.peakBefore = peakBefore;
    return holding;
}

RunHolding HoldingAfter(const RunHolding& before, const df::FrameCounts& now,
                        const ProcessMemory& measured) {
    auto added = [](uint64_t from, uint64_t to) { return to > from ? to - from : 0; };
    RunHolding holding = FirstHolding(now, measured, before.peakBefore);
    holding.drawnVertices = before.drawnVertices;
    holding.grown.particles = added(before.frame.particles, now.particles);
    holding.grown.vertices = added(before.frame.vertices, now.vertices);
    holding.grown.whitewater = added(before.frame.whitewater, now.whitewater);
    holding.grown.coloured = now.coloured;
    holding.measuredGrowth[0] =
        before.measured != 0 && measured.now != 0 ? added(before.measured, measured.now) : 0;
    std::copy(before.measuredGrowth.begin(), before.measuredGrowth.end() - 1,
              holding.measuredGrowth.begin() + 1);
    return holding;
}

uint64_t NextFrameNeed(const df::SolverSettings& settings, const RunHolding& holding) {
    df::FrameCounts next = holding.frame;
    next.particles = df::SaturatingAdd(next.particles, holding.grown.particles);
    next.vertices = df::SaturatingAdd(next.vertices, holding.grown.vertices);
    next.whitewater = df::SaturatingAdd(next.whitewater, holding.grown.whitewater);
    const uint64_t exportNow = df::ExportBytes(settings, holding.frame);
    const uint64_t exportNext = df::ExportBytes(settings, next);
    // What a frame takes above what the run holds after it: as measured, or
    // where the run cannot tell, its whole export.
    const uint64_t transient = holding.Climb(exportNow);
    const uint64_t countedGrowth = df::SaturatingAdd(
        df::ParticleBytes(settings, holding.grown.particles, holding.grown.whitewater),
        exportNext > exportNow ? exportNext - exportNow : 0);
    const uint64_t measuredGrowth =
        df::SaturatingAdd(holding.MostMeasuredGrowth(), holding.MostMeasuredGrowth());
    const uint64_t undrawn = DisplayBytes(
        next.vertices > holding.drawnVertices ? next.vertices - holding.drawnVertices : 0);
    uint64_t need = df::SaturatingAdd(transient, std::max(countedGrowth, measuredGrowth));
    need = df::SaturatingAdd(need, undrawn);
    need = df::SaturatingAdd(need, df::FrameBytes(next));
    return df::SaturatingAdd(need, SlackOf(holding.measured));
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
           df::WideMemorySizeText(memory.solver.surface) + L", frame kept for the cache writers " +
           df::WideMemorySizeText(memory.frames) + L", viewport " +
           df::WideMemorySizeText(memory.display) + L", allocator slack " +
           df::WideMemorySizeText(memory.Slack());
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
