#include "surface/CacheRecordFilter.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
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
// trailing partial triangle), and renumbers the triangles that stay; gives
// the triangles dropped.
size_t DropVertices(FrameData& frame, const std::vector<uint8_t>& keep) {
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
    const size_t triangles = (indices.size() + 2) / 3;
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
    return triangles - kept / 3;
}

// A box from `low` to `high`, or nothing where they cross.
RecordBounds Intersect(const RecordBounds& a, const RecordBounds& b) {
    return {
        Vec3(std::max(a.low.x, b.low.x), std::max(a.low.y, b.low.y), std::max(a.low.z, b.low.z)),
        Vec3(std::min(a.high.x, b.high.x), std::min(a.high.y, b.high.y),
             std::min(a.high.z, b.high.z))};
}

RecordBounds Grown(const RecordBounds& box, float by) {
    return {box.low - Vec3(by, by, by), box.high + Vec3(by, by, by)};
}

// The records of one frame lie within one domain of each other; the ends of
// the window a little beyond, for rounding.
constexpr float kDomainWindow = kLargestDomainSide * 1.001f;

// At most this many edges are measured: their quartile is as good as that
// of every edge, at a fixed cost.
constexpr size_t kMeasuredEdges = size_t(1) << 12;

float Median(std::vector<float>& values) {
    auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

}  // namespace

Dropped DropVerticesOutside(FrameData& frame, const RecordBounds& bounds, StoredValues stored) {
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
    Dropped dropped;
    dropped.of = count;
    dropped.records = unusable;
    dropped.ofTriangles = (frame.indices.size() + 2) / 3;
    dropped.triangles =
        DropVertices(frame, unusable > 0 ? MarkUsable(count, usable) : std::vector<uint8_t>());
    return dropped;
}

Dropped DropParticlesOutside(FrameData& frame, const RecordBounds& bounds, StoredValues stored) {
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
    return Dropped{.records = unusable, .of = count};
}

// Decoded records pass the same test: the wake cache keeps its records by
// it too, and quantised values always pass the checks beyond the position.
Dropped DropWhitewaterOutside(FrameData& frame, const RecordBounds& bounds) {
    const size_t count = frame.whitewater.size();
    auto usable = [&](uint64_t w) { return IsUsableWhitewater(frame.whitewater[w], bounds); };
    const uint64_t unusable = CountUnusable(count, usable);
    if (unusable > 0) {
        KeepMarked(frame.whitewater, MarkUsable(count, usable));
    }
    return Dropped{.records = unusable, .of = count};
}

LiquidBox DeclaredLiquidBox(const CacheQuantisation& quantisation, uint32_t particleCount) {
    LiquidBox liquid;
    if (particleCount == 0)
        return liquid;
    const Vec3 origin = quantisation.posOrigin,
               end = quantisation.posOrigin + quantisation.posExtent;
    // Decoded particles lie between the origin and origin + extent.
    liquid.box = {
        Vec3(std::min(origin.x, end.x), std::min(origin.y, end.y), std::min(origin.z, end.z)),
        Vec3(std::max(origin.x, end.x), std::max(origin.y, end.y), std::max(origin.z, end.z))};
    liquid.known = true;
    return liquid;
}

LiquidBox LiquidBoxOfParticles(const std::vector<Vec3>& particles) {
    LiquidBox liquid;
    // One axis at a time: the copy the median is found in holds a third of
    // the positions, and is sized once.
    std::vector<float> coordinates;
    coordinates.reserve(particles.size());
    float medians[3] = {};
    for (int axis = 0; axis < 3; ++axis) {
        coordinates.clear();
        for (const Vec3& p : particles)
            if (IsUsablePosition(p))
                coordinates.push_back(AxisComponent(p, axis));
        if (coordinates.empty())
            return liquid;
        medians[axis] = Median(coordinates);
    }
    const Vec3 median(medians[0], medians[1], medians[2]);
    const RecordBounds window = Grown({median, median}, kDomainWindow);
    RecordBounds box{Vec3(kLargestCoordinate, kLargestCoordinate, kLargestCoordinate),
                     Vec3(-kLargestCoordinate, -kLargestCoordinate, -kLargestCoordinate)};
    for (const Vec3& p : particles) {
        if (window.Contains(p) && IsUsablePosition(p)) {
            box.low =
                Vec3(std::min(box.low.x, p.x), std::min(box.low.y, p.y), std::min(box.low.z, p.z));
            box.high = Vec3(std::max(box.high.x, p.x), std::max(box.high.y, p.y),
                            std::max(box.high.z, p.z));
        }
    }
    liquid.box = box;
    liquid.known = true;
    return liquid;
}

RecordBounds RecordBoundsAround(const LiquidBox& liquid) {
    const RecordBounds usable = UsablePositions();
    if (!liquid.known)
        return usable;
    // Every record shares one domain with the liquid: it lies within a
    // domain of the liquid's far side, whichever side that is.
    const RecordBounds window{liquid.box.high - Vec3(kDomainWindow, kDomainWindow, kDomainWindow),
                              liquid.box.low + Vec3(kDomainWindow, kDomainWindow, kDomainWindow)};
    return Intersect(usable, window);
}

float SurfaceReachOf(const FrameData& frame, const RecordBounds& records) {
    const size_t triangles = frame.indices.size() / 3;
    if (triangles == 0)
        return 0.0f;
    const size_t stride = std::max<size_t>(1, 3 * triangles / kMeasuredEdges);
    const size_t count = frame.vertices.size();
    std::vector<float> lengths;
    lengths.reserve(std::min(3 * triangles, kMeasuredEdges + 3));
    for (size_t t = 0; t < triangles; t += stride) {
        for (int edge = 0; edge < 3; ++edge) {
            const uint32_t a = frame.indices[3 * t + size_t(edge)];
            const uint32_t b = frame.indices[3 * t + size_t(edge + 1) % 3];
            if (a >= count || b >= count || !records.Contains(frame.vertices[a]) ||
                !records.Contains(frame.vertices[b]))
                continue;
            lengths.push_back(Length(frame.vertices[a] - frame.vertices[b]));
        }
    }
    if (lengths.empty())
        return 0.0f;
    // The lower quartile: three edges in four may be a damaged vertex's.
    auto quartile = lengths.begin() + std::ptrdiff_t(lengths.size() / 4);
    std::nth_element(lengths.begin(), quartile, lengths.end());
    return kSurfaceReachInEdges * *quartile;
}

RecordBounds SurfaceBoundsAround(const LiquidBox& liquid, const RecordBounds& records,
                                 float reach) {
    // Without an edge to measure the surface by, its reach is unknown.
    if (!liquid.known || !(reach > 0.0f))
        return records;
    return Intersect(records, Grown(liquid.box, reach));
}

}  // namespace df
