#pragma once
// Runs that cannot fit the machine are refused before they allocate or
// change anything: a simulation, a remesh or a wake run first works out
// what it will hold and compares it with the physical memory available (and,
// for a GPU run, with what the device has free).

#include <cstdint>
#include <string>

#include "solver/SolverSettings.h"

// What a run will hold: host bytes, and device bytes when it runs on the GPU
// (0 otherwise) with the query of the device's free and total bytes.
struct RunMemoryNeed {
    uint64_t hostBytes = 0;
    uint64_t deviceBytes = 0;
    bool (*deviceMemory)(uint64_t& freeBytes, uint64_t& totalBytes) = nullptr;
};

// What a solver over the settings' grid holds for `particles` particles,
// every frame exported with its mesh, and while a first fill of `candidates`
// candidates is filtered: on the host, and on the device when the settings
// ask for the GPU and a device exists.
RunMemoryNeed SolverMemoryNeed(const df::SolverSettings& settings, uint64_t particles,
                               uint64_t candidates = 0);

// Physical memory available for new work, as the system reports it; 0 when
// it cannot tell.
uint64_t AvailablePhysicalMemory();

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

// A memory size for users: "400 kB", "2.5 MB", "850 MB", "6.4 GB".
std::wstring MemorySizeText(uint64_t bytes);
