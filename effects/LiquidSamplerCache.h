#pragma once
// The process-wide cache of liquid samplers that every liquid force field
// shares: for a simulator and a liquid frame it builds the sampler once,
// from the running simulation's frame when that is the very frame (or one
// the run has simulated but not yet written), else from the frame's cache
// file, and keeps the four most recently used. A request for a frame the run
// has not reached leaves a pending mark that the run takes when it prepares
// its next frame. Any thread may ask.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "effects/LiquidSampler.h"
#include "platform/max/Max.h"
#include "surface/FrameData.h"

// The sampler of `frame` of the simulator at `node` (whose block is
// `block`); empty when no liquid is available for that frame.
std::shared_ptr<const df::LiquidSampler> GetLiquidSampler(INode* node, IParamBlock2* block,
                                                          int frame);

// Empties the cache (under its mutex).
void ClearLiquidSamplerCache();
// Number of entries, for tests and diagnostics.
size_t LiquidSamplerCacheSize();

// The simulator node of the last request for a frame its run had not yet
// simulated; null when none is pending.
INode* PendingLiquidRequest();

// What the cache reads of the simulation run and the disk. The defaults are
// the run's and the cache files'; tests replace them to stand for a run.
struct LiquidFrameServices {
    // The run's latest frame when it is exactly `frame` of `node`.
    std::function<bool(INode*, int, std::shared_ptr<df::FrameData>&)> liveFrameExact;
    // The last frame the run for `node` has simulated; false without a run.
    std::function<bool(INode*, int&)> simulatedFrame;
    // A frame of the run for `node` that waits to be written to `path`.
    std::function<bool(INode*, const std::wstring&, std::shared_ptr<df::FrameData>&)>
        unwrittenFrame;
    // The particles of a cache file.
    std::function<bool(const std::wstring&, df::FrameData&)> readParticles;
};
LiquidFrameServices& LiquidSamplerFrameServices();
void RestoreLiquidFrameServices();

// Whether a liquid force asked for a frame of this simulator that its run has
// not simulated yet; takes (clears) that request when it did.
bool TakePendingFrameRequest(INode* simulatorNode);
