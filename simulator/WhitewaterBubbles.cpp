/*
 * Corrects bubble records against the liquid surface cached for the same frame. Both public
 * functions first rule out the cases with nothing to do, then get the smoothed surface through
 * CachedSurface and leave the geometry to the df functions, which change the records in place.
 * They differ when no surface exists: the hold does nothing, while the fit still runs for the
 * walls.
 */
#include "simulator/WhitewaterBubbles.h"

#include <algorithm>
#include <memory>

#include "simulator/CacheNaming.h"
#include "simulator/DomainWallsAt.h"
#include "simulator/PluginFilePath.h"
#include "simulator/SimulatorParamIds.h"
#include "surface/BubbleFitting.h"
#include "surface/LiquidMeshSmoothing.h"
#include "surface/MeshTuning.h"
#include "surface/SmoothedFrameCache.h"

namespace {

bool HasBubble(const std::vector<df::WhitewaterParticle>& records) {
    return std::any_of(records.begin(), records.end(),
                       [](const df::WhitewaterParticle& w) { return w.type == df::kBubble; });
}

// The frame's surface smoothed with the simulator's level and leveling
// passes at t, shared with every other reader; null when there is none.
std::shared_ptr<const df::FrameData> CachedSurface(INode* node, IParamBlock2* block, int frame,
                                                   TimeValue t) {
    const std::wstring path = CacheFramePath(node, block, frame);
    if (path.empty())
        return nullptr;
    // A negative level from the parameter block is treated as no smoothing.
    const int level = std::max(block->GetInt(kSimSmoothMesh, t), 0);
    const int passes = df::LevelingPasses(block->GetFloat(kSimViscosity, t));
    const int fps = GetFrameRate();
    return df::GetCachedSmoothedFrame(
        FileSystemPath(path), level, passes,
        fps > 0 ? static_cast<float>(fps) : df::kDefaultFramesPerSecond);
}

}  // namespace

void HoldBubblesInViscousLiquid(INode* node, IParamBlock2* block, int frame, TimeValue t,
                                std::vector<df::WhitewaterParticle>& records,
                                float halfBubbleSize) {
    if (node == nullptr || block == nullptr)
        return;
    const float strength = df::ViscousBubbleHold(block->GetFloat(kSimViscosity, t),
                                                 df::ReadMeshTuning().viscBubbleKeep);
    // Written as a negated comparison so that a strength that is not a number also returns. The
    // scan for a bubble comes last, and both tests spare the cache access.
    if (!(strength > 0.0f) || !HasBubble(records))
        return;
    if (auto surface = CachedSurface(node, block, frame, t))
        df::HoldBubblesInViscousLiquid(*surface, records, halfBubbleSize, strength);
}

void FitBubblesToCachedSurface(INode* node, IParamBlock2* block, int frame, TimeValue t,
                               std::vector<df::WhitewaterParticle>& records,
                               const std::vector<float>& radii) {
    // The radii are read by record index, so a list of another length is refused.
    if (node == nullptr || block == nullptr || records.empty() || radii.size() != records.size())
        return;
    float largest = 0.0f;
    for (size_t i = 0; i < records.size(); ++i)
        if (records[i].type == df::kBubble)
            largest = std::max(largest, radii[i]);
    // Without a bubble to fit the cache is not even opened.
    if (!(largest > 0.0f))
        return;
    // May be null, which is passed on deliberately so that the domain walls still act on the
    // bubbles.
    const auto surface = CachedSurface(node, block, frame, t);
    df::FitBubblesToSurface(surface.get(), records, radii, DomainWallsAt(block, t));
}
