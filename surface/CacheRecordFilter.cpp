#include "surface/CacheRecordFilter.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "solver/RecordLimits.h"
#include "solver/ThreadPool.h"
#include "surface/CacheFileFormat.h"
#include "surface/FrameData.h"

namespace df {

namespace {

constexpr uint8_t kKeep = 1;

// How many of `count` records `usable` refuses; counted on several threads,
// as most frames have none to drop and a flag array would cost as much as
// the read.
template <class Usable>
uint64_t CountUnusable(uint64_t count, Usable usable) {
    std::atomic<uint64_t> unusable{0};
    auto body = [&](uint64_t begin, uint64_t end) {
        uint64_t bad = 0;
        for (uint64_t i = begin; i < end; ++i) {
            bad += usable(i) ? 0 : 1;
        }
        unusable += bad;
    };
    // A few hundred thousand records take less time than starting threads.
    constexpr uint64_t kSerialBelow = uint64_t(1) << 20;
    if (count < kSerialBelow) {
        body(0, count);
    } else {
        SpawnParallelFor(count, body);
    }
    return unusable.load();
}

// One flag per record: whether `usable` holds for it.
template <class Usable>
std::vector<uint8_t> MarkUsable(uint64_t count, Usable usable) {
    std::vector<uint8_t> keep(count, kKeep);
    for (uint64_t i = 0; i < count; ++i) {
        if (!usable(i)) {
            keep[i] = 0;
        }
    }
    return keep;
}

// Keeps the entries whose flag is set, in order; an array of another length
// than the flags (an optional array the frame does not have) is left alone.
template <class T>
void KeepMarked(std::vector<T>& values, const std::vector<uint8_t>& keep) {
    if (values.size() != keep.size()) {
        return;
    }
    size_t kept = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        if (keep[i] == kKeep) {
            values[kept++] = values[i];
        }
    }
    values.resize(kept);
}

// Drops the vertices whose flag is clear (none when `keep` is empty), every
// triangle that uses one of them or names a vertex past the end (and a
// trailing partial triangle), and renumbers the triangles that stay.
void DropVertices(FrameData& frame, const std::vector<uint8_t>& keep) {
    const size_t count = frame.vertices.size();
    const bool anyDropped = !keep.empty();
    constexpr uint32_t kGone = 0xFFFFFFFFu;
    std::vector<uint32_t> renumbered;
    if (anyDropped) {
        renumbered.assign(count, kGone);
        uint32_t next = 0;
        for (size_t v = 0; v < count; ++v) {
            if (keep[v] == kKeep) {
                renumbered[v] = next++;
            }
        }
    }
    auto newIndex = [&](uint32_t index) {
        if (index >= count) {
            return kGone;
        }
        return anyDropped ? renumbered[index] : index;
    };
    std::vector<uint32_t>& indices = frame.indices;
    size_t kept = 0;
    for (size_t t = 0; t + 3 <= indices.size(); t += 3) {
        const uint32_t a = newIndex(indices[t]), b = newIndex(indices[t + 1]),
                       c = newIndex(indices[t + 2]);
        if (a != kGone && b != kGone && c != kGone) {
            indices[kept++] = a;
            indices[kept++] = b;
            indices[kept++] = c;
        }
    }
    indices.resize(kept);
    if (anyDropped) {
        KeepMarked(frame.vertices, keep);
        KeepMarked(frame.normals, keep);
        KeepMarked(frame.vertexVelocities, keep);
        KeepMarked(frame.vertexColours, keep);
    }
}

}  // namespace

void DropVerticesOutside(FrameData& frame, const RecordBounds& bounds, StoredValues stored) {
    const size_t count = frame.vertices.size();
    // A frame whose normals or velocities are missing (or of another length)
    // has its positions checked alone.
    const bool raw = stored == StoredValues::kRaw;
    const bool rawNormals = raw && frame.normals.size() == count;
    const bool rawVelocities = raw && frame.vertexVelocities.size() == count;
    auto usable = [&](uint64_t v) {
        return bounds.Contains(frame.vertices[v]) && (!rawNormals || IsFinite(frame.normals[v])) &&
               (!rawVelocities || IsUsableVelocity(frame.vertexVelocities[v]));
    };
    const uint64_t unusable = CountUnusable(count, usable);
    DropVertices(frame, unusable > 0 ? MarkUsable(count, usable) : std::vector<uint8_t>());
}

void DropParticlesOutside(FrameData& frame, const RecordBounds& bounds, StoredValues stored) {
    const size_t count = frame.particlePositions.size();
    const bool rawVelocities =
        stored == StoredValues::kRaw && frame.particleVelocities.size() == count;
    auto usable = [&](uint64_t p) {
        return bounds.Contains(frame.particlePositions[p]) &&
               (!rawVelocities || IsUsableVelocity(frame.particleVelocities[p]));
    };
    const uint64_t unusable = CountUnusable(count, usable);
    if (unusable > 0) {
        const std::vector<uint8_t> keep = MarkUsable(count, usable);
        KeepMarked(frame.particlePositions, keep);
        KeepMarked(frame.particleVelocities, keep);
        KeepMarked(frame.particleColours, keep);
    }
}

// Decoded records pass the same test: the wake cache keeps its records by
// it too, and quantised values always pass the checks beyond the position.
void DropWhitewaterOutside(FrameData& frame, const RecordBounds& bounds) {
    const size_t count = frame.whitewater.size();
    auto usable = [&](uint64_t w) { return IsUsableWhitewater(frame.whitewater[w], bounds); };
    const uint64_t unusable = CountUnusable(count, usable);
    if (unusable > 0) {
        KeepMarked(frame.whitewater, MarkUsable(count, usable));
    }
}

RecordBounds RecordBoundsFor(const CacheQuantisation* quantisation, uint32_t particleCount) {
    RecordBounds bounds = UsablePositions();
    if (quantisation == nullptr || particleCount == 0) {
        return bounds;
    }
    const float origin[3] = {quantisation->posOrigin.x, quantisation->posOrigin.y,
                             quantisation->posOrigin.z};
    const float extent[3] = {quantisation->posExtent.x, quantisation->posExtent.y,
                             quantisation->posExtent.z};
    float* low[3] = {&bounds.low.x, &bounds.low.y, &bounds.low.z};
    float* high[3] = {&bounds.high.x, &bounds.high.y, &bounds.high.z};
    for (int axis = 0; axis < 3; ++axis) {
        // Decoded particles lie between the origin and origin + extent.
        const float end = origin[axis] + extent[axis];
        const float first = std::min(origin[axis], end), last = std::max(origin[axis], end);
        *low[axis] = std::max(*low[axis], first - kFrameReach);
        *high[axis] = std::min(*high[axis], last + kFrameReach);
    }
    return bounds;
}

}  // namespace df
