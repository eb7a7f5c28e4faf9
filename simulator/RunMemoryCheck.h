#pragma once
// Runs that cannot fit the machine are refused before they allocate or
// change anything: a simulation, a remesh or a wake run first works out
// what it will hold and compares it with the memory the system gives the
// process (and, for a GPU run, with what the device has free). A simulation
// then checks, frame by frame, that its next frame fits.

#include <cstdint>
#include <string>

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
    // The frames the run keeps beside the one being built: the latest
    // frame, which readers share with the queue, and the one a writer is
    // writing. A queue that grows while the disk falls behind is counted by
    // the run as it grows (RunFitsNextFrame).
    uint64_t frames = 0;
    // The viewport's copy of the shown frame, the mesh built from it and what
    // the viewport keeps of what it draws.
    uint64_t display = 0;
    // The first fill's peak, when it holds more than the run does later.
    uint64_t firstFill = 0;

    uint64_t Total() const;
};
SimulationMemory EstimateSimulationMemory(const df::SolverSettings& settings,
                                          const RunLiquid& liquid);

// The whole of a simulation run's need, with its device part on a GPU run.
RunMemoryNeed SimulationMemoryNeed(const df::SolverSettings& settings,
                                   const SimulationMemory& memory);

// "about 420 MB: grid 60 MB, particles 50 MB (an estimated 470000), ..." for
// the log.
std::wstring SimulationMemoryText(const SimulationMemory& memory);

// What a running simulation holds after a frame, as the run counts it: the
// frame it exported and how much it grew over the frame before.
struct RunHolding {
    df::FrameCounts frame;
    df::FrameCounts grown;
};

// The counts of `now` beside those of the frame before (`before`): what the
// frame added, nothing where it shrank.
RunHolding HoldingAfter(const df::FrameCounts& before, const df::FrameCounts& now);

// The memory the next frame takes beyond what the run holds now, taken to
// grow as the last frame did: the solver's added particles, the export's
// level set and mesher scratch, the new frame (the writers and readers still
// hold the one before) and the viewport's share of the added mesh.
uint64_t NextFrameNeed(const df::SolverSettings& settings, const RunHolding& holding);

// True when the next frame's need fits what is available now (a machine that
// cannot tell lets it go); otherwise false, with `why` saying what it needs
// and what is available ("needs about 95 MB of memory, but only ...").
bool NextFrameFits(const df::SolverSettings& settings, const RunHolding& holding,
                   std::wstring& why);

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
