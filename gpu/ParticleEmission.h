#pragma once

// Newly emitted particles join the device list behind the live ones, under
// a per-cell limit, and dead particles leave it once per frame.

#include <cstdint>
#include <vector>

#include "solver/SolverRecords.h"

namespace df {

struct GpuBackend;

// Appends the candidates in emitStaging[0, candidates) behind the
// backend's particleCount live particles (kFilterAndAppendParticles): a
// candidate in a solid cell, or in a cell whose count in cellOcc had
// already reached `perCellLimit`, is dropped (the count still rises), and
// so is one whose slot lands at or beyond `cap`. cellOcc holds this
// substep's counts (or zeros). `appended` receives the append counter as
// read back (it counts dropped-at-cap candidates too). Creates appendCounter
// at first use; false when a counter copy or the wait fails.
bool GpuFilterAndAppendParticles(GpuBackend& backend, uint64_t candidates, int32_t perCellLimit,
                                 uint64_t cap, int32_t& appended);

// The emission of one substep: grows the particle list (and the sleep
// counters, kept) when the emitted particles would not fit, uploads them into
// emitStaging, filters and appends them, and raises particleCount by the
// particles that landed (at most to the device limit), with zeroed sleep
// counters. With `capped`, says whether the device limit left out particles
// the filter kept. False on any failed allocation, copy or read-back.
bool GpuAppendEmittedParticles(GpuBackend& backend, const std::vector<Particle>& emitted,
                               int32_t perCellLimit, bool* capped = nullptr);

// Removes dead particles: counts the alive ones per 256-block, turns the
// counts into exclusive offsets on the host and scatters the alive ones (and
// their sleep counters) into compactParticles and compactSleep, which then
// swap places with particles and sleepCounters. Alive particles keep the
// order of their blocks; inside a block their order is arbitrary.
// particleCount becomes the alive count. False when a growth, copy or wait
// fails (the device list is then as before).
bool RunParticleCompaction(GpuBackend& backend);

// Turns per-block counts into exclusive offsets in place; the total.
uint64_t ExclusiveBlockOffsets(std::vector<uint32_t>& counts);

}  // namespace df
