#include "ocean/WakeMemoryNeed.h"

#include <algorithm>

#include "ocean/OceanWakeDevice.h"
#include "platform/cuda/DeviceMemory.h"
#include "solver/SolverRecords.h"

namespace df {

namespace {

// Per grid cell on the device: twenty one float fields and the hull's
// velocity as two floats.
constexpr double kDeviceCellBytes = 21.0 * 4.0 + 8.0;
// Per grid cell on the host: the staging of the heights, foam, hull mask and
// hull depth.
constexpr double kStagingCellBytes = 4.0 * 4.0;
// Per grid cell of a frame: the 16-bit heights and three byte layers.
constexpr double kFrameCellBytes = 5.0;
// Frames per boat held at once: the one just made and the one being written.
constexpr double kFramesPerBoat = 2.0;

}  // namespace

WakeMemoryNeed EstimateWakeRunMemory(const OceanWakeSettings& settings, int32_t boats) {
    const double n = WakeGridSize(settings.resolution);
    const double cells = n * n;
    const double count = std::max(boats, 1);
    WakeMemoryNeed need;
    if (!WakeDeviceAvailable()) {
        // The host fallback makes flat frames without whitewater.
        need.hostBytes = uint64_t(count * kFramesPerBoat * cells * kFrameCellBytes);
        return need;
    }
    const double particles = std::clamp(settings.whitewaterCapacity, kMinWakeWhitewaterCapacity,
                                        kMaxWakeWhitewaterCapacity);
    const double particleBytes = particles * double(sizeof(WhitewaterParticle));
    need.hostBytes = uint64_t(count * (cells * kStagingCellBytes + particleBytes +
                                       kFramesPerBoat * (cells * kFrameCellBytes + particleBytes)));
    need.deviceBytes = uint64_t(count * (cells * kDeviceCellBytes + particleBytes));
    return need;
}

bool WakeDeviceMemory(uint64_t& freeBytes, uint64_t& totalBytes) {
    return CudaDeviceMemory(freeBytes, totalBytes);
}

}  // namespace df
