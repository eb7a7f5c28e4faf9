#pragma once

// What a boat-wake run holds, worked out from its settings before anything
// is allocated, so that a run that cannot fit is refused before it starts.

#include <cstdint>

#include "ocean/OceanWake.h"

namespace df {

struct WakeMemoryNeed {
    uint64_t hostBytes = 0;
    // The wake simulators' device state; 0 without a device.
    uint64_t deviceBytes = 0;
};

// A run of `boats` wake simulators with these settings: on the device each
// boat's grid fields and whitewater buffer; on the host each boat's staging
// of the fields and the whitewater, and two frames per boat (the one just
// made and the one being written). Without a device the wakes run in their
// host fallback: flat frames only, no device memory.
WakeMemoryNeed EstimateWakeRunMemory(const OceanWakeSettings& settings, int32_t boats);

// The wake device's free and total bytes; false without a device.
bool WakeDeviceMemory(uint64_t& freeBytes, uint64_t& totalBytes);

}  // namespace df
