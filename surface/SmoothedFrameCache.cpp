#include "surface/SmoothedFrameCache.h"

#include <deque>
#include <mutex>
#include <optional>

#include "solver/FileOperations.h"
#include "surface/CacheFile.h"
#include "surface/MeshTuning.h"

namespace df {

namespace {

constexpr size_t kHeldFrames = 3;

struct Entry {
    FilePath path;
    int level = 0;
    int passes = 0;
    FileStamp stamp;
    MeshTuning tuning;
    std::shared_ptr<const FrameData> frame;
};

// visc_relax_iters only sets the passes the caller asks for, and
// visc_bubble_keep is not used in preparing a frame.
bool SameSmoothing(const MeshTuning& a, const MeshTuning& b) {
    return a.smoothLambda == b.smoothLambda && a.smoothMu == b.smoothMu &&
           a.smoothIterScale == b.smoothIterScale && a.viscRelaxLambda == b.viscRelaxLambda &&
           a.viscRelaxMu == b.viscRelaxMu && a.meshDespike == b.meshDespike;
}

struct Cache {
    std::mutex mutex;
    std::deque<Entry> entries;  // newest first
};

Cache& TheCache() {
    static Cache cache;
    return cache;
}

std::shared_ptr<const FrameData> Prepare(const FilePath& path, int level, int passes,
                                         float framesPerSecond) {
    const std::optional<FileStamp> stamp = FileStampOf(path);
    if (!stamp) {
        return nullptr;
    }
    const MeshTuning tuning = ReadMeshTuning();
    Cache& cache = TheCache();
    {
        std::lock_guard<std::mutex> lock(cache.mutex);
        for (const Entry& entry : cache.entries) {
            if (entry.path == path && entry.level == level && entry.passes == passes &&
                entry.stamp == *stamp && SameSmoothing(entry.tuning, tuning)) {
                return entry.frame;
            }
        }
    }
    // Read and smooth outside the lock: two threads missing on the same key
    // both prepare it, and the spare entry ages out like any other.
    auto frame = std::make_shared<FrameData>();
    if (!ReadCacheFrame(path, *frame, true, false) || frame->vertices.empty()) {
        return nullptr;
    }
    if (level > 0 || passes > 0) {
        SmoothLiquidMesh(*frame, level, true, passes, false, framesPerSecond);
    }
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.entries.push_front(Entry{path, level, passes, *stamp, tuning, frame});
    while (cache.entries.size() > kHeldFrames) {
        cache.entries.pop_back();
    }
    return frame;
}

}  // namespace

std::shared_ptr<const FrameData> GetCachedSmoothedFrame(const FilePath& path, int level, int passes,
                                                        float framesPerSecond) {
    try {
        return Prepare(path, level, passes, framesPerSecond);
    } catch (...) {
        // Out of memory.
        return nullptr;
    }
}

}  // namespace df
