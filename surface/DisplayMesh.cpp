/*
 * Picks the mesh the viewport draws and, below full detail, builds a coarser copy by merging
 * vertices that share a grid cell. SelectDisplayMesh hashes the detail with a few traits of the
 * display frame and rebuilds the copy only when that key differs from the stored one. The cell
 * size follows from a sampled mean edge length, so the reduction adapts to the mesh's own
 * resolution. Both meshes and the key live in the caller's DisplayMeshState, and the display frame
 * is only read.
 */
#include "surface/DisplayMesh.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "surface/CellKeyMap.h"

namespace df {

namespace {

class KeyHash {
public:
    void Add(uint64_t value) { hash_ = (hash_ ^ value) * 0x100000001b3ull; }
    // Floats go in by bit pattern, so a NaN matches itself while 0 and -0 differ.
    void Add(float value) { Add(uint64_t(std::bit_cast<uint32_t>(value))); }
    uint64_t Value() const { return hash_; }

private:
    uint64_t hash_ = 0x14650fb0739d0383ull;
};

// Reads just four vertices whatever the mesh size: 0, 3, 5 and 9 of 10. A change to other vertices
// alone shows through displayRevision. Needs at least one vertex because of count - 1, which
// SelectDisplayMesh checks first.
uint64_t DecimationKey(const DisplayMeshState& state, float detail) {
    const FrameData& frame = state.displayFrame;
    const size_t count = frame.vertices.size();
    KeyHash hash;
    hash.Add(uint64_t(count));
    hash.Add(uint64_t(frame.indices.size()));
    hash.Add(uint64_t(reinterpret_cast<uintptr_t>(frame.vertices.data())));
    for (size_t v : {size_t(0), count / 3, count / 2, count - 1}) {
        hash.Add(frame.vertices[v].x);
        hash.Add(frame.vertices[v].y);
        hash.Add(frame.vertices[v].z);
    }
    hash.Add(detail);
    hash.Add(state.displayRevision);
    return hash.Value();
}

// Mean length of the first edge of at most about 4,000 evenly spaced
// triangles; 0 when no edge could be measured.
float SampledMeanEdge(const FrameData& frame) {
    const size_t triangles = frame.indices.size() / 3;
    const size_t stride = std::max<size_t>(1, triangles / 4000);
    const size_t count = frame.vertices.size();
    double sum = 0.0;
    size_t edges = 0;
    for (size_t t = 0; t < triangles; t += stride) {
        const uint32_t a = frame.indices[3 * t], b = frame.indices[3 * t + 1];
        if (a < count && b < count) {
            const float length = Length(frame.vertices[b] - frame.vertices[a]);
            if (std::isfinite(length)) {
                sum += double(length);
                ++edges;
            }
        }
    }
    return edges == 0 ? 0.0f : float(sum / double(edges));
}

// Expects out to be empty, since its vertex count serves as the index of the next new cell.
// Positions are summed per cell first and divided by the member count afterwards.
void Decimate(const FrameData& source, float cell, FrameData& out) {
    const size_t count = source.vertices.size();
    if (count == 0 || source.indices.size() < 3 || !(cell > 0.0f)) {
        return;
    }
    const bool hasVelocities = source.vertexVelocities.size() == count;
    const bool hasColours = source.vertexColours.size() == count;
    const float r = 1.0f / cell;
    constexpr uint32_t kDropped = 0xFFFFFFFFu;
    CellKeyMap cellOf(count / 2);
    std::vector<uint32_t> remap(count, kDropped);
    std::vector<uint32_t> members;
    for (size_t v = 0; v < count; ++v) {
        const Vec3& p = source.vertices[v];
        if (!IsFinite(p)) {
            continue;
        }
        // With a cell of 0.5, x = 1.3 gives 2.6 and cell 2, while x = -0.1 gives -0.2 and cell -1;
        // plain truncation would put both sides of zero into one cell.
        const CellKey key{FloorCoordinate(p.x * r), FloorCoordinate(p.y * r),
                          FloorCoordinate(p.z * r)};
        const uint32_t next = uint32_t(out.vertices.size());
        const uint32_t index = cellOf.FindOrInsert(key, next);
        remap[v] = index;
        // Indices stored earlier are below next, so equality means that this vertex opened a new
        // cell.
        if (index == next) {
            out.vertices.push_back(p);
            members.push_back(1);
            if (hasVelocities) {
                out.vertexVelocities.push_back(source.vertexVelocities[v]);
            }
            // The first vertex's word stands for the whole cell: with a liquid id in its top byte,
            // a packed word cannot be averaged as a number.
            if (hasColours) {
                out.vertexColours.push_back(source.vertexColours[v]);
            }
        } else {
            out.vertices[index] += p;
            ++members[index];
            if (hasVelocities) {
                out.vertexVelocities[index] += source.vertexVelocities[v];
            }
        }
    }
    for (size_t v = 0; v < out.vertices.size(); ++v) {
        out.vertices[v] = out.vertices[v] / float(members[v]);
        if (hasVelocities) {
            out.vertexVelocities[v] = out.vertexVelocities[v] / float(members[v]);
        }
    }
    out.indices.reserve(source.indices.size() / 2);
    for (size_t t = 0; t + 2 < source.indices.size(); t += 3) {
        const uint32_t a = source.indices[t], b = source.indices[t + 1], c = source.indices[t + 2];
        if (a >= count || b >= count || c >= count) {
            continue;
        }
        const uint32_t ca = remap[a], cb = remap[b], cc = remap[c];
        if (ca == kDropped || cb == kDropped || cc == kDropped) {
            continue;
        }
        if (ca != cb && cb != cc && ca != cc) {
            out.indices.insert(out.indices.end(), {ca, cb, cc});
        }
    }
    out.colourWeights = source.colourWeights;
}

}  // namespace

void DecimateMeshByClustering(const FrameData& source, float cell, FrameData& out) {
    // source and out must be different objects, because out is emptied before source is read.
    out = FrameData{};
    try {
        Decimate(source, cell, out);
    } catch (...) {
        out = FrameData{};  // out of memory: no decimated copy
    }
}

const FrameData& SelectDisplayMesh(DisplayMeshState& state, float viewportDetail, bool fullDetail) {
    const FrameData& display = state.displayFrame;
    if (fullDetail || display.indices.size() < 3 || display.vertices.empty()) {
        return display;
    }
    float detail = viewportDetail * 0.01f;
    // Written so that NaN takes the first branch and counts as full detail; 5 percent is raised to
    // 0.1.
    detail = !(detail <= 1.0f) ? 1.0f : std::max(detail, 0.1f);
    if (detail >= 0.995f) {
        return display;
    }
    const uint64_t key = DecimationKey(state, detail);
    if (key != state.decimationKey) {
        const float meanEdge = SampledMeanEdge(display);
        if (!(meanEdge > 1e-6f)) {
            return display;
        }
        // A mean edge of 0.2 at detail 0.5 gives a cell of 0.4.
        DecimateMeshByClustering(display, meanEdge / detail, state.decimatedFrame);
        // Stored even if memory ran out: the copy is then empty, the display frame is shown, and
        // no new attempt is made until the key changes.
        state.decimationKey = key;
    }
    return state.decimatedFrame.indices.size() >= 3 ? state.decimatedFrame : display;
}

}  // namespace df
