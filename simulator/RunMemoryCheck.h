#pragma once
// Runs that cannot fit the machine are refused before they allocate or
// change anything: a simulation, a remesh or a wake run first works out
// what it will hold and compares it with the memory the system gives the
// process (and, for a GPU run, with what the device has free). A simulation
// then checks, frame by frame, that its next frame fits.

#include <array>
#include <cstdint>
#include <string>

#include "platform/win32/MemoryAvailable.h"
#include "solver/MemoryNeed.h"
#include "solver/SolverSettings.h"

// What a run will hold: host bytes, and device bytes when it runs on the GPU
// (0 otherwise) with the query of the device's free and total bytes.
struct RunMemoryNeed {
    uint64_t hostBytes = 0;
    uint64_t deviceBytes = 0;
    bool (*deviceMemory)(uint64_t& freeBytes, uint64_t& totalBytes) = nullptr;
};

// What a solver over the settings' grid holds for `particles` particles,
// every frame exported with its mesh while `framesHeld` more frames of that
// size wait to be written: on the host, and on the device when the settings
// ask for the GPU and a device exists. (A simulation run's first fill is
// counted by EstimateSimulationMemory.)
RunMemoryNeed SolverMemoryNeed(const df::SolverSettings& settings, uint64_t particles,
                               uint64_t framesHeld = 0);

using df::RunLiquid;

// What a simulation run holds on the host, by what holds it.
struct SimulationMemory {
    df::SolverMemory solver;
    // The most particles the run holds.
    uint64_t particles = 0;
    // The frame the run keeps beside the one being built: the latest frame,
    // which readers share with the writers. Frames that wait in the queue
    // while the disk falls behind are counted by the check before each frame
    // (NextFrameFits).
    uint64_t frames = 0;
    // The viewport's copy of the shown frame and the mesh built from it.
    uint64_t display = 0;
    // The first fill's peak, when it holds more than the run does later.
    uint64_t firstFill = 0;

    // The most mesh vertices a frame holds.
    uint64_t vertices = 0;

    // What the run asks of the allocator at its most.
    uint64_t Heap() const;
    // What the allocator holds beyond that (AllocatorSlack).
    uint64_t Slack() const;
    uint64_t Total() const;
};
SimulationMemory EstimateSimulationMemory(const df::SolverSettings& settings,
                                          const RunLiquid& liquid);

// The whole of a simulation run's need, with its device part on a GPU run.
RunMemoryNeed SimulationMemoryNeed(const df::SolverSettings& settings,
                                   const SimulationMemory& memory);

// What the allocator holds beyond the `heapBytes` a run asks of it when its
// frames hold surfaces of `vertices` vertices: the gaps between blocks, and
// what the worker threads' heaps keep of the mesher's scratch.
uint64_t AllocatorSlack(uint64_t heapBytes, uint64_t vertices);

// "about 420 MB: grid 60 MB, particles 50 MB (an estimated 470000), ..." for
// the log.
std::wstring SimulationMemoryText(const SimulationMemory& memory);

// What a running simulation holds after a frame: the frame it exported and
// how much its counts grew over the frame before, as the run counts them;
// and what the process holds as the system measures it, with how much that
// grew over each of the last frames, which sees what the counts do not (the
// allocator's gaps, the worker threads' heaps, what a frame keeps of the
// viewport's draw).
struct RunHolding {
    df::FrameCounts frame;
    df::FrameCounts grown;
    // The process's private memory after the frame, and the most it has
    // held since it started; 0 where the system cannot tell.
    uint64_t measured = 0;
    uint64_t measuredPeak = 0;
    // The peak as the run started: a peak above it is the run's own.
    uint64_t peakBefore = 0;
    // How much `measured` grew over each of the last frames, the latest
    // first; nothing where it shrank.
    std::array<uint64_t, 3> measuredGrowth{};
    // The mesh vertices of the frame the viewport last drew.
    uint64_t drawnVertices = 0;

    uint64_t MostMeasuredGrowth() const;
    // How far above what it holds after a frame the process climbed during
    // the run's frames; `unknown` where the run did not set the process's
    // peak (a larger run before it did).
    uint64_t Climb(uint64_t unknown) const;
    // After the viewport drew the frame: what it holds now is the base of
    // the next frame's growth (the draw's own share is the viewport's).
    void AfterDraw(const ProcessMemory& now);
};

// The run's holding after its first frame, whose counts are `now` and after
// which the process holds `measured`: no frame before it tells how the run
// grows.
RunHolding FirstHolding(const df::FrameCounts& now, const ProcessMemory& measured,
                        uint64_t peakBefore);
// The run's holding after a later frame, beside the holding after the frame
// before (`before`).
RunHolding HoldingAfter(const RunHolding& before, const df::FrameCounts& now,
                        const ProcessMemory& measured);

// The memory the next frame takes beyond what the run holds now. The frame
// builds its export (the level set, the mesher's scratch and the new frame,
// its counts grown as the last frame's grew) and grows the run's holding:
// by what the solver's added particles take, or by twice the most the
// measured memory grew over the last frames where that is more (a splash
// spreading grows faster each frame). On top: the viewport's mesh of the
// vertices added since it last drew, one more frame waiting for the writers
// while the disk falls behind, and a twentieth of the holding for the
// allocator's gaps.
uint64_t NextFrameNeed(const df::SolverSettings& settings, const RunHolding& holding);

// True when the next frame's need fits what is available now (a machine that
// cannot tell lets it go); otherwise false, with `why` saying what it needs
// and what is available ("needs about 95 MB of memory, but only ...").
bool NextFrameFits(const df::SolverSettings& settings, const RunHolding& holding,
                   std::wstring& why);

// What the viewport holds of a frame of `vertices` mesh vertices: the
// display frame's copy and the application's mesh built from it.
uint64_t DisplayBytes(uint64_t vertices);

// What a refusal tells the user to do when the host's memory, or the
// device's, is short.
struct MemoryRemedy {
    const wchar_t* host = L"raise the cell size or make the domain smaller";
    const wchar_t* device = L"raise the cell size or turn off the GPU option";
};

// True when the need fits what is available now (a machine that cannot tell
// what it has lets the run go). Otherwise false, with `refusal` naming what
// the run (`what`: "the simulation", "the remesh", ...) needs, what is
// available and the remedy.
bool RunFitsInMemory(const RunMemoryNeed& need, const wchar_t* what, std::wstring& refusal,
                     const MemoryRemedy& remedy = MemoryRemedy());

// Whether the host part of the need fits the memory available now; and
// whether the device part fits the device's free memory (true without a
// device part). `refusal` as above.
bool HostFitsInMemory(const RunMemoryNeed& need, const wchar_t* what, std::wstring& refusal,
                      const MemoryRemedy& remedy = MemoryRemedy());
bool DeviceFitsInMemory(const RunMemoryNeed& need, const wchar_t* what, std::wstring& refusal,
                        const MemoryRemedy& remedy = MemoryRemedy());
