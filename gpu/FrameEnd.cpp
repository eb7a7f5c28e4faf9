// The frame end: dead particles leave once per frame, whitewater is
// compacted and emitted, colours mix, and the particle and whitewater lists
// are queued for download into the backend's scratch lists; then, after the
// final synchronisation, the frame's timings.

#include <algorithm>

#include "gpu/ColourMixing.h"
#include "gpu/FrameStep.h"
#include "gpu/ParticleEmission.h"

namespace df {

namespace {

// A failed query counts as 0 ms, so an interval that cannot be read leaves the sum it feeds
// unchanged instead of failing the frame.
float ElapsedMs(cudaEvent_t from, cudaEvent_t to) {
    float ms = 0.0f;
    return cudaEventElapsedTime(&ms, from, to) == cudaSuccess ? ms : 0.0f;
}

// Only queues the copy: the vector gets its final size here, but its elements may be read only
// after the stream is synchronised, and until then it must be neither resized nor destroyed. A
// zero count empties the vector without a copy call.
template <class T>
bool Download(std::vector<T>& host, const T* device, uint64_t count, cudaStream_t stream) {
    host.resize(count);
    return count == 0 || cudaMemcpyAsync(host.data(), device, count * sizeof(T),
                                         cudaMemcpyDeviceToHost, stream) == cudaSuccess;
}

bool FinishWhitewater(GpuBackend& b, const StepParams& params, const FrameState& frame) {
    // The counter read synchronises the stream, so an empty list skips it. Emission below still
    // runs then, which lets the first whitewater appear.
    if (b.whitewaterCount > 0) {
        int32_t dead = 0;
        if (!ReadCounter(b, b.wwDeadCounter, dead)) {
            return false;
        }
        if (dead > 0 && !RunWhitewaterCompaction(b)) {
            return false;
        }
    }
    WhitewaterEmissionParams emission;
    emission.sides = frame.sides;
    emission.box = frame.whitewaterBox;
    emission.frameDt = params.frameDt;
    emission.rate = params.whitewaterRate;
    emission.life = params.whitewaterLife;
    emission.unitScale = params.unitScale;
    emission.gravityDirection = frame.gravityDirection;
    emission.phase = params.whitewaterPhase;
    emission.frameCounter = params.frameCounter;
    emission.viscous = frame.viscous;
    return GpuEmitWhitewater(b, emission);
}

}  // namespace

bool FinishFrame(GpuBackend& b, const StepParams& params, FrameState& frame,
                 std::vector<Particle>& particlesOut,
                 std::vector<WhitewaterParticle>& whitewaterOut, GpuStepStats* stats) {
    const auto loopEnd = FrameState::Clock::now();
    // Removing the dead comes first because the mixing and the download below use particleCount as
    // it stands afterwards.
    if (b.particleCount > 0) {
        int32_t dead = 0;
        if (!ReadCounter(b, b.deadCounter, dead)) {
            return false;
        }
        if (dead > 0 && !RunParticleCompaction(b)) {
            return false;
        }
    }
    if (stats != nullptr) {
        // ReadCounter waits for the substep work still queued, so this span covers that wait as
        // well as the compaction.
        stats->emissionMs += MillisecondsSince(loopEnd);
    }
    const auto whitewaterStart = FrameState::Clock::now();
    if (params.whitewaterOn && !FinishWhitewater(b, params, frame)) {
        return false;
    }
    if (stats != nullptr) {
        stats->whitewaterMs += MillisecondsSince(whitewaterStart);
    }
    // The clock starts before the colour mixing and is read in CollectFrameStatistics, so
    // downloadMs spans the mixing, both copies and the final synchronisation.
    frame.downloadStart = FrameState::Clock::now();
    if (params.colourMixStrength > 0.0f && b.particleCount > 0 &&
        !GpuMixColours(b, params.colourMixStrength)) {
        return false;
    }
    if (!Download(particlesOut, b.particles, b.particleCount, b.stream)) {
        return false;
    }
    const uint64_t whitewaterCount = params.whitewaterOn ? b.whitewaterCount : 0;
    return Download(whitewaterOut, b.whitewater, whitewaterCount, b.stream);
}

void CollectFrameStatistics(GpuBackend& b, const StepParams& params, const FrameState& frame,
                            GpuStepStats& stats) {
    stats.downloadMs += MillisecondsSince(frame.downloadStart);
    stats.activeTiles = b.tileCountHost != nullptr ? uint32_t(b.tileCountHost[0]) : 0;
    stats.listCapacity = b.cellTrisCapacity;
    stats.emissionCapped = frame.emissionCapped;
    stats.fillCapped = frame.fillCapped;
    if (!frame.timingOn) {
        return;
    }
    const int32_t timed = std::min(params.substeps, kTimedSubsteps);
    for (int32_t i = 0; i < timed; ++i) {
        // Five events bound four spans. RunSubstep records events 1 to 3 back to back when there
        // are no particles, so the pressure and advection spans are then close to zero.
        const cudaEvent_t* row = b.events[i];
        stats.particleToGridMs += ElapsedMs(row[0], row[1]);
        stats.pressureMs += ElapsedMs(row[1], row[2]);
        stats.advectionMs += ElapsedMs(row[2], row[3]);
        stats.emissionMs += ElapsedMs(row[3], row[4]);
    }
}

}  // namespace df
