/*
 * Hands out samplers for a simulator node and frame, building one only when no cached one still
 * matches its source. The source is the running simulation's frame object if available, otherwise
 * the cache file on disk. A frame the run has not reached yields null and leaves a request, which
 * TakePendingFrameRequest later collects. One mutex guards the cached entries, while the request
 * sits in an atomic outside it.
 */
#include "effects/LiquidSamplerCache.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "simulator/CacheNaming.h"
#include "simulator/PluginFilePath.h"
#include "simulator/SimulationRun.h"
#include "simulator/SimulatorParamIds.h"
#include "solver/FileOperations.h"
#include "surface/CacheFile.h"

namespace {

struct SamplerCacheEntry {
    INode* node = nullptr;
    int frame = 0;
    // The run's frame object the sampler was built from. Held weakly: once
    // that frame is freed its address may be reused by a later frame, which
    // must never be taken for this one.
    std::weak_ptr<const df::FrameData> liveFrame;
    // Kept as a flag because an empty weak pointer cannot tell a disk entry from one whose frame
    // has been freed.
    bool fromLiveFrame = false;
    std::wstring path;
    df::FileStamp stamp;
    std::shared_ptr<const df::LiquidSampler> sampler;
};

constexpr size_t kMaxCachedSamplers = 4;

std::mutex gLiquidSamplerCacheMutex;
std::vector<SamplerCacheEntry> gLiquidSamplerCache;
// A single slot: a request for another node replaces one not yet taken.
std::atomic<INode*> gPendingLiquidRequest{nullptr};

LiquidFrameServices DefaultServices() {
    LiquidFrameServices services;
    services.liveFrameExact = GetLiveFrameExact;
    services.simulatedFrame = GetSimulatedFrame;
    services.unwrittenFrame = GetUnwrittenFrame;
    services.readParticles = [](const std::wstring& path, df::FrameData& frame) {
        return df::ReadCacheFrame(FileSystemPath(path), frame, false, true);
    };
    return services;
}

// Locking keeps the frame alive during the comparison; an expired entry never matches.
bool SameFrameObject(const SamplerCacheEntry& entry, const df::FrameData* frame) {
    const std::shared_ptr<const df::FrameData> held = entry.liveFrame.lock();
    return held != nullptr && held.get() == frame;
}

}  // namespace

LiquidFrameServices& LiquidSamplerFrameServices() {
    static LiquidFrameServices services = DefaultServices();
    return services;
}

void RestoreLiquidFrameServices() {
    LiquidSamplerFrameServices() = DefaultServices();
}

// Null means that no liquid can be read now. A sampler without a grid is a different, valid
// result, for instance when a null block makes the cell size 0.
std::shared_ptr<const df::LiquidSampler> GetLiquidSampler(INode* node, IParamBlock2* block,
                                                          int frame) {
    const LiquidFrameServices& services = LiquidSamplerFrameServices();
    // The run's own locks are taken before the cache mutex, never under it.
    std::shared_ptr<df::FrameData> live;
    std::wstring path;
    df::FileStamp stamp;
    if (!services.liveFrameExact(node, frame, live)) {
        live.reset();
        int simulated = 0;
        const bool running = services.simulatedFrame(node, simulated);
        if (running && frame > simulated) {
            gPendingLiquidRequest.exchange(node);
            return nullptr;
        }
        path = CacheFramePath(node, block, frame);
        if (path.empty())
            return nullptr;
        // A frame the run has simulated but its writers have not yet put on
        // disk is read from memory: read from the disk it would be missing,
        // and the particles would get no force.
        if (running && services.unwrittenFrame(node, path, live)) {
            // The frame object now identifies the source, so the entry must not carry a path as
            // well.
            path.clear();
        } else {
            live.reset();
            const std::optional<df::FileStamp> written = df::FileStampOf(FileSystemPath(path));
            if (!written)
                return nullptr;
            stamp = *written;
        }
    }

    // Held through reading and building, so threads asking for the same frame wait for one build
    // and then share it.
    std::lock_guard lock(gLiquidSamplerCacheMutex);
    for (auto it = gLiquidSamplerCache.begin(); it != gLiquidSamplerCache.end(); ++it) {
        if (it->node != node || it->frame != frame)
            continue;
        // A file entry needs an equal path and stamp, so a rewritten file is read again.
        const bool hit = live != nullptr
                             ? it->fromLiveFrame && SameFrameObject(*it, live.get())
                             : !it->fromLiveFrame && it->path == path && it->stamp == stamp;
        if (!hit) {
            gLiquidSamplerCache.erase(it);
            break;
        }
        // Moving a hit to the back keeps the entries ordered by last use, with the next to be
        // dropped in front.
        SamplerCacheEntry entry = std::move(*it);
        gLiquidSamplerCache.erase(it);
        gLiquidSamplerCache.push_back(std::move(entry));
        return gLiquidSamplerCache.back().sampler;
    }

    auto sampler = std::make_shared<df::LiquidSampler>();
    const float cellSize = block != nullptr ? block->GetFloat(kSimCellSize, 0) : 0.0f;
    if (live != nullptr) {
        sampler->Build(live->particlePositions, live->particleVelocities, cellSize);
    } else {
        df::FrameData read;
        // A failed read stores nothing, so the next call tries again.
        if (!services.readParticles(path, read))
            return nullptr;
        sampler->Build(read.particlePositions, read.particleVelocities, cellSize);
    }
    SamplerCacheEntry entry;
    entry.node = node;
    entry.frame = frame;
    entry.fromLiveFrame = live != nullptr;
    entry.liveFrame = live;
    entry.path = path;
    entry.stamp = stamp;
    entry.sampler = sampler;
    gLiquidSamplerCache.push_back(std::move(entry));
    // Dropping an entry releases only the cache's reference; callers still holding the sampler can
    // go on using it.
    while (gLiquidSamplerCache.size() > kMaxCachedSamplers)
        gLiquidSamplerCache.erase(gLiquidSamplerCache.begin());
    return sampler;
}

void ClearLiquidSamplerCache() {
    std::lock_guard lock(gLiquidSamplerCacheMutex);
    gLiquidSamplerCache.clear();
}

size_t LiquidSamplerCacheSize() {
    std::lock_guard lock(gLiquidSamplerCacheMutex);
    return gLiquidSamplerCache.size();
}

INode* PendingLiquidRequest() {
    return gPendingLiquidRequest.load();
}

// Returns true once per recorded request. The compare and the clear are one atomic step, so a
// request for another simulator stays in place.
bool TakePendingFrameRequest(INode* simulatorNode) {
    if (simulatorNode == nullptr)
        return false;
    INode* expected = simulatorNode;
    return gPendingLiquidRequest.compare_exchange_strong(expected, nullptr);
}
