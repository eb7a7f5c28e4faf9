// The ocean scroll of a frame: an ocean-coupled domain follows its boat in
// whole cells. The grid, the particles and the whitewater move back by the
// shift, those leaving the domain die, and the exposed cells fill with
// liquid under the ocean surface.

#include <algorithm>

#include "gpu/DeviceArrays.h"
#include "gpu/FrameStep.h"
#include "gpu/ParticleEmission.h"
#include "gpu/Transfer.h"

namespace df {

namespace {

// Grows the particle list so the spawn fits; an allocation refused leaves
// the old list (the spawn then fills what room there is). False when the
// live particles cannot follow into the new list.
bool GrowForSpawn(GpuBackend& b, uint64_t count, uint64_t spawned) {
    if (count + spawned <= b.particleCapacity) {
        return true;
    }
    const uint64_t want = ParticleSpawnCapacity(b.particleCapacity, count, spawned);
    if (want <= b.particleCapacity) {
        return true;
    }
    Particle* grown = nullptr;
    if (!AllocateDeviceArray(grown, want)) {
        Tolerate(false);
        return true;
    }
    if (count > 0 && cudaMemcpyAsync(grown, b.particles, count * sizeof(Particle),
                                     cudaMemcpyDeviceToDevice, b.stream) != cudaSuccess) {
        FreeDeviceArray(grown);
        return false;
    }
    FreeDeviceArray(b.particles);
    b.particles = grown;
    b.particleCapacity = want;
    return EnsureSleepCounterCapacity(b, want, true, count);
}

}  // namespace

bool ScrollOcean(GpuBackend& b, const StepParams& params, FrameState& frame) {
    const int32_t sx = params.oceanCoupling.shiftX;
    const int32_t sy = params.oceanCoupling.shiftY;
    if (!frame.oceanUsable || (sx == 0 && sy == 0)) {
        return true;
    }
    // The copies back are ordered on the stream; a failed one leaves a field
    // the substeps rebuild from the particles.
    if (!LaunchShiftOceanGrid(b, sx, sy)) {
        return false;
    }
    Tolerate(cudaMemcpyAsync(b.u, b.uShift, b.uCount * sizeof(float), cudaMemcpyDeviceToDevice,
                             b.stream));
    Tolerate(cudaMemcpyAsync(b.v, b.vShift, b.vCount * sizeof(float), cudaMemcpyDeviceToDevice,
                             b.stream));
    Tolerate(cudaMemcpyAsync(b.w, b.wShift, b.wCount * sizeof(float), cudaMemcpyDeviceToDevice,
                             b.stream));
    Tolerate(cudaMemcpyAsync(b.pressure, b.divergence, b.cellCount * sizeof(float),
                             cudaMemcpyDeviceToDevice, b.stream));
    if (!EnsureDeviceArrayOnce(b.deadCounter, 1) || !EnsureDeviceArrayOnce(b.appendCounter, 1)) {
        return false;
    }
    const float shiftX = float(sx) * b.dx;
    const float shiftY = float(sy) * b.dx;
    const AdvectionDomain& bounds = frame.particleBounds;
    const ScrollLimits limits{bounds.lo.x, bounds.hi.x, bounds.lo.y, bounds.hi.y};
    if (b.particleCount > 0) {
        Tolerate(cudaMemsetAsync(b.deadCounter, 0, sizeof(int32_t), b.stream));
        if (!LaunchShiftOceanParticles(b.stream, int32_t(b.particleCount), b.particles, shiftX,
                                       shiftY, limits, b.deadCounter)) {
            return false;
        }
        int32_t dead = 0;
        Tolerate(ReadCounter(b, b.deadCounter, dead));
        // Dead particles must leave before the spawn appends behind the list.
        if (dead > 0 && !RunParticleCompaction(b)) {
            return false;
        }
    }
    if (params.whitewaterOn && b.whitewaterCount > 0 &&
        !LaunchShiftOceanWhitewater(b.stream, int32_t(b.whitewaterCount), b.whitewater, shiftX,
                                    shiftY, limits, b.wwDeadCounter)) {
        return false;
    }
    uint64_t count = b.particleCount;
    const uint64_t spawned =
        OceanSpawnReserve(b.nx, b.ny, b.nz, sx, sy, count, kDeviceParticleLimit);
    // Exposed cells that the cap leaves empty, as the fills' are counted.
    if (count >= kDeviceParticleLimit) {
        frame.fillCapped = true;
    }
    if (spawned > 0) {
        if (!GrowForSpawn(b, count, spawned)) {
            return false;
        }
        Tolerate(cudaMemsetAsync(b.cellOcc, 0, b.cellCount * sizeof(uint32_t), b.stream));
        if (!GpuCountCellOccupancy(b)) {
            return false;
        }
        Tolerate(cudaMemsetAsync(b.appendCounter, 0, sizeof(int32_t), b.stream));
        OceanSpawnTarget target;
        target.count = int32_t(count);
        target.capacity = int32_t(b.particleCapacity);
        target.particles = b.particles;
        target.sleepCounters = b.sleepCounters;
        target.counter = b.appendCounter;
        target.cellOccupancy = b.cellOcc;
        if (!LaunchSpawnOceanSlices(b, limits, bounds.lo.z, bounds.hi.z, sx, sy, frame.ocean,
                                    frame.oceanColliders, params.oceanCoupling.seed, target)) {
            return false;
        }
        int32_t appended = 0;
        Tolerate(ReadCounter(b, b.appendCounter, appended));
        // The counter counts every particle the spawn tried to place.
        if (appended > 0 && count + uint64_t(appended) > kDeviceParticleLimit) {
            frame.fillCapped = true;
        }
        if (appended > 0) {
            count = std::min(count + uint64_t(appended), b.particleCapacity);
        }
    }
    b.particleCount = count;
    return true;
}

}  // namespace df
