// What a backend takes on the device, worked out before it is created, and
// what the device has free: a GPU run that cannot fit is refused before
// anything is allocated, as a CPU run is against the host's memory.

#include <algorithm>

#include "gpu/DeviceArrays.h"
#include "gpu/GpuBackend.h"
#include "gpu/MeshBuffers.h"
#include "platform/cuda/DeviceMemory.h"

namespace df {

namespace {

// The fixed arrays per face: the velocities, their ocean-scroll scratch,
// their copies at the splat and the splat's weights.
constexpr double kFaceBytes = 16.0;
// Per cell: pressure and divergence 8, the five byte marks 5, air distance,
// occupancy and collider distance 12, the nearest triangle's key 8, the
// collider velocity 12, the triangle counts and starts 8; and of the arrays
// the stages add, the coarse pressure grid about 1.2 and the colour-mixing
// grid 2.
constexpr double kCellBytes = 56.2;
// Per node: the level set and its previous copy 8, the splat's four sums
// 16, the node marks 1; with export the mesher's edge vertices 12.
constexpr double kNodeBytes = 25.0;
constexpr double kMesherNodeBytes = 12.0;
// Per row: the triangle totals and the row marks.
constexpr double kRowBytes = 5.0;
// The lazy per-cell arrays of the effects: the turbulence's depths, the
// viscous pins, the surface tension's cell heads.
constexpr double kTurbulenceCellBytes = 8.0;
constexpr double kPinCellBytes = 13.0;
constexpr double kTensionCellBytes = 4.0;
// The viscosity's copies of the faces.
constexpr double kViscousFaceBytes = 4.0;
// Per particle of the frame: the particle list and its sleep counters (33)
// grow to up to four times the count (an emission doubles a capacity that
// the first fill made twice the count), and while they grow the old arrays
// stay until copied: six times at the peak; the emission's staging of as many
// candidates as a first fill makes, grown twice over (64); where particles
// leave through an open wall, the compaction's copies at the capacity (132);
// with export the level set's points at one and a half (18).
constexpr double kParticleBytes = 6.0 * 33.0 + 64.0;
constexpr double kCompactionParticleBytes = 4.0 * 33.0;
constexpr double kMesherParticleBytes = 18.0;
// The surface tension's neighbour links and velocities, at twice the count.
constexpr double kTensionParticleBytes = 2.0 * 16.0;
// A mesh vertex or index slot: position, normal and velocity, and an index.
constexpr double kMeshSlotBytes = 40.0;
// The whitewater list and its compaction copy.
constexpr double kWhitewaterBytes = 2.0 * double(sizeof(WhitewaterParticle));

}  // namespace

namespace gpu {

bool GpuDeviceMemory(uint64_t& freeBytes, uint64_t& totalBytes) {
    return CudaDeviceMemory(freeBytes, totalBytes);
}

uint64_t EstimateGpuBackendBytes(int32_t nx, int32_t ny, int32_t nz, uint64_t particles,
                                 const SolverSettings& settings, bool withExport) {
    if (nx < 1 || ny < 1 || nz < 1) {
        return 0;
    }
    const double x = nx;
    const double y = ny;
    const double z = nz;
    const double cells = x * y * z;
    const double faces = (x + 1.0) * y * z + x * (y + 1.0) * z + x * y * (z + 1.0);
    const double nodes = (x + 1.0) * (y + 1.0) * (z + 1.0);
    double bytes = faces * kFaceBytes + cells * kCellBytes + nodes * kNodeBytes + y * z * kRowBytes;
    double perParticle = kParticleBytes;
    if (withExport) {
        bytes += nodes * kMesherNodeBytes +
                 std::min(3.0 * cells, double(kMeshCapacityTarget)) * kMeshSlotBytes;
        perParticle += kMesherParticleBytes;
    }
    if (settings.turbulenceStrength > 0.0f) {
        bytes += cells * kTurbulenceCellBytes;
    }
    if (settings.viscosity > 0.0f) {
        bytes += faces * kViscousFaceBytes;
    }
    if (settings.viscosity >= 0.5f) {
        bytes += cells * kPinCellBytes;
    }
    if (!(settings.closedX && settings.closedY && settings.closedBottom && settings.closedTop)) {
        perParticle += kCompactionParticleBytes;
    }
    if (settings.surfaceTension > 0.0f) {
        bytes += cells * kTensionCellBytes;
        perParticle += kTensionParticleBytes;
    }
    bytes += double(std::min<uint64_t>(particles, kDeviceParticleLimit)) * perParticle;
    if (settings.whitewaterOn) {
        bytes += double(kDeviceWhitewaterCapacity) * kWhitewaterBytes;
    }
    return uint64_t(bytes);
}

}  // namespace gpu

}  // namespace df
