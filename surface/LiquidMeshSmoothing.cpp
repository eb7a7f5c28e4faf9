/*
 * Moves the vertices of a triangle mesh toward or away from the mean of their neighbours, over
 * repeated passes. The public functions check their arguments, choose a thread pool and hand over
 * to the helpers in the unnamed namespace. SmoothInPlace fixes the order: merge duplicate
 * vertices, mark border locks, build the neighbour ring, run the passes, despike, then compute
 * normals. Locks and ring are indexed by vertex, so they must be built after the merge and hold
 * only while vertex count and indices stay unchanged. Parallel loops read one array and write only
 * their own vertex's entry, while sums scattered over shared vertices run serially.
 */
#include "surface/LiquidMeshSmoothing.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "solver/RecordLimits.h"
#include "solver/ThreadPool.h"
#include "surface/CellKeyMap.h"
#include "surface/MeshRing.h"

namespace df {

namespace {

// Welds a triangle soup on a 0.001-unit grid: the first vertex of a key keeps
// its position (and colour); velocities are averaged over the merged vertices.
void WeldVertices(FrameData& frame) {
    const size_t count = frame.vertices.size();
    const bool hasVelocities = frame.vertexVelocities.size() == count;
    const bool hasColours = frame.vertexColours.size() == count;
    CellKeyMap firstOfKey(count / 2);
    std::vector<uint32_t> remap(count);
    std::vector<Vec3> vertices;
    std::vector<Vec3> velocitySums;
    std::vector<uint32_t> merged;
    std::vector<uint32_t> colours;
    for (size_t v = 0; v < count; ++v) {
        const Vec3& p = frame.vertices[v];
        const CellKey key{RoundedCoordinate(double(p.x) * 1000.0),
                          RoundedCoordinate(double(p.y) * 1000.0),
                          RoundedCoordinate(double(p.z) * 1000.0)};
        // The number this vertex gets if its key is new. FindOrInsert handing back the same number
        // is how the loop recognises a first occurrence, so next must be taken from the output
        // size before anything is appended.
        const uint32_t next = uint32_t(vertices.size());
        const uint32_t index = firstOfKey.FindOrInsert(key, next);
        remap[v] = index;
        if (index == next) {
            vertices.push_back(p);
            merged.push_back(0);
            if (hasVelocities) {
                velocitySums.emplace_back();
            }
            if (hasColours) {
                colours.push_back(frame.vertexColours[v]);
            }
        }
        // Counts the first vertex too, so the count is at least 1 when the velocity sums are
        // divided by it below.
        ++merged[index];
        if (hasVelocities) {
            velocitySums[index] += frame.vertexVelocities[v];
        }
    }
    // The allocations are all behind us: from here on the frame is changed only by overwriting and
    // moving, so running out of memory in the loop above leaves it as it was. A corner at or above
    // the old count is kept, and stays out of range because welding never raises the vertex count.
    for (uint32_t& corner : frame.indices) {
        if (corner < count) {
            corner = remap[corner];
        }
    }
    if (hasVelocities) {
        for (size_t v = 0; v < velocitySums.size(); ++v) {
            velocitySums[v] = velocitySums[v] / float(merged[v]);
        }
        frame.vertexVelocities = std::move(velocitySums);
    }
    if (hasColours) {
        frame.vertexColours = std::move(colours);
    } else {
        frame.vertexColours.clear();
    }
    // Per-vertex normals of the soup no longer line up with the welded
    // vertices; leaving them would show a wrong normal on every vertex.
    if (vertices.size() != count) {
        frame.normals.clear();
    }
    frame.vertices = std::move(vertices);
}

// Vertices within 0.05 units of the mesh's x or y extent.
std::vector<uint8_t> BorderLocks(const std::vector<Vec3>& vertices) {
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    float minX = kInfinity, maxX = -kInfinity, minY = kInfinity, maxY = -kInfinity;
    for (const Vec3& p : vertices) {
        // One far-off or non-finite vertex would otherwise stretch the extent, and the real border
        // would no longer be locked.
        if (IsUsablePosition(p)) {
            minX = std::min(minX, p.x);
            maxX = std::max(maxX, p.x);
            minY = std::min(minY, p.y);
            maxY = std::max(maxY, p.y);
        }
    }
    std::vector<uint8_t> locks(vertices.size(), 0);
    for (size_t v = 0; v < vertices.size(); ++v) {
        const Vec3& p = vertices[v];
        // Height is not tested, only x and y. For a mesh from x = 0 to x = 10, vertices with x up
        // to 0.05 or from 9.95 on are locked. A NaN coordinate fails its comparisons and so locks
        // nothing by itself.
        locks[v] = p.x <= minX + 0.05f || p.x >= maxX - 0.05f || p.y <= minY + 0.05f ||
                   p.y >= maxY - 0.05f;
    }
    return locks;
}

// An empty array means that nothing is locked; otherwise it must hold one flag per vertex, since
// the index is not checked here.
bool Locked(const std::vector<uint8_t>& locks, size_t vertex) {
    return !locks.empty() && locks[vertex] != 0;
}

// One Jacobi pass from vertices into scratch, which then trade places. The
// neighbour sums run in triangle order, as a pass over the triangles would.
void SmoothPass(std::vector<Vec3>& vertices, std::vector<Vec3>& scratch, const MeshRing& ring,
                const std::vector<uint8_t>& locks, float weight, ThreadPool& pool) {
    scratch.resize(vertices.size());
    const Vec3* before = vertices.data();
    Vec3* after = scratch.data();
    auto body = [&](int32_t begin, int32_t end) {
        for (int32_t vertex = begin; vertex < end; ++vertex) {
            const size_t v = size_t(vertex);
            const size_t first = ring.Begin(v), last = ring.End(v);
            const Vec3 p = before[v];
            // The arrays are swapped at the end, so a vertex that stays put must still be copied;
            // otherwise it would take whatever an earlier pass left in scratch.
            if (first == last || Locked(locks, v)) {
                after[v] = p;
                continue;
            }
            Vec3 sum;
            // The ring stores two neighbours per triangle, so the range has even length and n + 1
            // stays inside it.
            for (size_t n = first; n < last; n += 2) {
                sum += before[ring.list[n]] + before[ring.list[n + 1]];
            }
            // A positive weight pulls toward the mean and a negative one pushes away. With p at 0,
            // the mean at 1 and weight 0.5 the vertex goes to 0.5; with weight -0.5 it goes to
            // -0.5.
            after[v] = p + (sum / float(last - first) - p) * weight;
        }
    };
    pool.ParallelFor(int32_t(vertices.size()), body);
    vertices.swap(scratch);
}

void Despike(FrameData& frame, const MeshRing& ring, float strength,
             const std::vector<uint8_t>& locks, float framesPerSecond, ThreadPool& pool) {
    const std::vector<Vec3>& before = frame.vertices;
    const bool hasVelocities = frame.vertexVelocities.size() == before.size();
    // Frame rates below 1 count as 1, which keeps a rate of zero out of the division below.
    const float fps = std::max(framesPerSecond, 1.0f);
    const float full = std::min(strength, 1.0f);
    // Starts as a full copy, so the vertices skipped below keep their position. Workers read the
    // old positions throughout, and the frame takes the new array only after the loop.
    std::vector<Vec3> after(before);
    auto body = [&](int32_t begin, int32_t end) {
        // Five slots, because the fifth neighbour is stored before the search stops. Declared
        // inside the body so that concurrent chunks do not share it.
        uint32_t distinct[5];
        for (int32_t vertex = begin; vertex < end; ++vertex) {
            const size_t v = size_t(vertex);
            const size_t first = ring.Begin(v), last = ring.End(v);
            if (first == last || Locked(locks, v)) {
                continue;
            }
            // Up to 4 distinct neighbours are kept; a fifth ends the search.
            int found = 0;
            for (size_t n = first; n < last && found <= 4; ++n) {
                const uint32_t neighbour = ring.list[n];
                if (std::find(distinct, distinct + found, neighbour) == distinct + found) {
                    distinct[found++] = neighbour;
                }
            }
            if (found > 4) {
                continue;
            }
            // Insertion sort: the centroid sums its (at most four) neighbours in index order.
            for (int i = 1; i < found; ++i) {
                for (int j = i; j > 0 && distinct[j - 1] > distinct[j]; --j) {
                    std::swap(distinct[j - 1], distinct[j]);
                }
            }
            const Vec3 p = before[v];
            Vec3 centroid;
            float edgeSum = 0.0f;
            for (int n = 0; n < found; ++n) {
                centroid += before[distinct[n]];
                edgeSum += Length(before[distinct[n]] - p);
            }
            // The divisor cannot be zero: a ring triangle has three distinct corners, so a vertex
            // that gets here has at least two distinct neighbours.
            centroid = centroid / float(found);
            const float meanEdge = edgeSum / float(found);
            float f = full;
            if (hasVelocities && meanEdge > 0.0f) {
                // Distance moved per frame, measured in mean edge lengths. At 30 frames per
                // second, a speed of 150 with a mean edge of 1 gives 5, so u is 2/7 and the pull
                // drops to about 86 percent. From 10 edges per frame on it is halved.
                const float speed = Length(frame.vertexVelocities[v]) / fps / meanEdge;
                // An unreadable speed counts as fast: half strength.
                const float u =
                    std::isnan(speed) ? 1.0f : std::clamp((speed - 3.0f) / 7.0f, 0.0f, 1.0f);
                f *= 1.0f - 0.5f * u;
            }
            after[v] = p + (centroid - p) * f;
        }
    };
    pool.ParallelFor(int32_t(before.size()), body);
    frame.vertices = std::move(after);
}

// Area-weighted normals, summed in triangle order. A sum is divided by its
// length when it is long enough (squared length above 1e-12 with a fallback,
// length above 1e-12 without); otherwise it becomes the fallback or, without
// one, stays as it is.
void VertexNormals(const std::vector<Vec3>& vertices, const std::vector<uint32_t>& indices,
                   std::vector<Vec3>& normals, const Vec3* fallback, ThreadPool& pool) {
    normals.assign(vertices.size(), Vec3());
    const size_t count = vertices.size();
    for (size_t t = 0; t + 2 < indices.size(); t += 3) {
        const uint32_t a = indices[t], b = indices[t + 1], c = indices[t + 2];
        if (a >= count || b >= count || c >= count || !IsUsablePosition(vertices[a]) ||
            !IsUsablePosition(vertices[b]) || !IsUsablePosition(vertices[c])) {
            continue;
        }
        // Left unnormalised on purpose: the cross product's length is twice the triangle's area,
        // which is what makes large triangles weigh more.
        const Vec3 face = Cross(vertices[b] - vertices[a], vertices[c] - vertices[a]);
        normals[a] += face;
        normals[b] += face;
        normals[c] += face;
    }
    auto body = [&](int32_t begin, int32_t end) {
        for (int32_t v = begin; v < end; ++v) {
            Vec3& normal = normals[size_t(v)];
            const float length = Length(normal);
            // The two tests differ in scale: a squared length of 1e-12 is a length of 1e-6. A sum
            // of length 1e-8 therefore becomes the fallback when there is one, but is normalised
            // when there is none.
            const bool longEnough = fallback ? Dot(normal, normal) > 1e-12f : length > 1e-12f;
            if (longEnough) {
                normal = normal / length;
            } else if (fallback) {
                normal = *fallback;
            }
        }
    };
    pool.ParallelFor(int32_t(count), body);
}

void SmoothInPlace(FrameData& frame, int level, bool recomputeNormals, int passes, bool lockBorder,
                   float framesPerSecond, ThreadPool& pool) {
    const MeshTuning tuning = ReadMeshTuning();
    const int iterations = TaubinIterations(level, tuning);
    const int leveling = std::max(passes, 0);
    // Tells a soup from a mesh with shared vertices. A soup of 100 triangles has 300 vertices and
    // 300 indices, and 600 > 300 welds it; a closed mesh of 100 triangles has about 52 vertices,
    // and 104 is below 300. Without welding, a soup triangle would have only its own corners as
    // neighbours and would shrink by itself.
    if (2 * frame.vertices.size() > frame.indices.size()) {
        WeldVertices(frame);
    }
    const std::vector<uint8_t> locks =
        lockBorder ? BorderLocks(frame.vertices) : std::vector<uint8_t>();
    // Built once for all passes, since they move vertices but leave the indices alone.
    const MeshRing ring = BuildMeshRing(frame.vertices, frame.indices);
    std::vector<Vec3> scratch;
    for (int i = 0; i < iterations; ++i) {
        SmoothPass(frame.vertices, scratch, ring, locks, tuning.smoothLambda, pool);
        // The negative step undoes much of the shrinkage of the positive one. A value of zero or
        // more drops it, leaving plain Laplacian smoothing.
        if (tuning.smoothMu < 0.0f) {
            SmoothPass(frame.vertices, scratch, ring, locks, tuning.smoothMu, pool);
        }
    }
    for (int i = 0; i < leveling; ++i) {
        SmoothPass(frame.vertices, scratch, ring, locks, tuning.viscRelaxLambda, pool);
        if (tuning.viscRelaxMu < 0.0f) {
            SmoothPass(frame.vertices, scratch, ring, locks, tuning.viscRelaxMu, pool);
        }
    }
    if (tuning.meshDespike > 0.0f) {
        Despike(frame, ring, tuning.meshDespike, locks, framesPerSecond, pool);
    }
    // Comes last because normals must match the final positions. When not asked for, the frame
    // keeps its earlier normals, or none if welding merged vertices.
    if (recomputeNormals) {
        const Vec3 up(0.0f, 0.0f, 1.0f);
        VertexNormals(frame.vertices, frame.indices, frame.normals, &up, pool);
    }
}

}  // namespace

int LevelingPasses(float viscosity) {
    return LevelingPasses(viscosity, ReadMeshTuning());
}

int LevelingPasses(float viscosity, const MeshTuning& tuning) {
    float x = (viscosity - 0.3f) / 0.7f;
    // Written as a negated comparison so that a NaN viscosity also ends up at 0. With 369 tuned
    // passes, a viscosity of 0.51 gives x = 0.3 and 110.7, rounded to 111.
    x = !(x > 0.0f) ? 0.0f : std::min(x, 1.0f);
    if (x == 0.0f) {
        return 0;
    }
    return int(std::lroundf(x * tuning.viscRelaxIters));
}

int TaubinIterations(int level, const MeshTuning& tuning) {
    const float base = level <= 0 ? 0.0f : level == 1 ? 2.0f : level == 2 ? 6.0f : 12.0f;
    // Halves round away from zero: level 2 with a scale of 0.25 gives 1.5, hence 2 iterations. A
    // negative scale ends as 0 below.
    const long iterations = std::lroundf(base * tuning.smoothIterScale);
    return iterations < 1 ? 0 : int(iterations);
}

void SmoothLiquidMesh(FrameData& frame, int level, bool recomputeNormals, int passes,
                      bool lockBorder, float framesPerSecond) {
    SmoothLiquidMesh(frame, level, recomputeNormals, passes, lockBorder, framesPerSecond,
                     GetThreadPool());
}

void SmoothLiquidMesh(FrameData& frame, int level, bool recomputeNormals, int passes,
                      bool lockBorder, float framesPerSecond, ThreadPool& pool) {
    // A level above 0 whose scaled iteration count comes out as 0 still passes this test, so
    // welding, despiking and normals can run without any smoothing.
    if ((level <= 0 && passes <= 0) || frame.vertices.empty() || frame.indices.size() < 3) {
        return;
    }
    try {
        SmoothInPlace(frame, level, recomputeNormals, passes, lockBorder, framesPerSecond, pool);
    } catch (...) {
        // Out of memory for the scratch arrays: the frame keeps the last
        // complete pass, which is still a whole mesh.
    }
}

void LaplacianSmoothPass(FrameData& frame, const std::vector<uint8_t>& locks, float weight) {
    // A lock array of the wrong size would be read out of step with the vertices, so the mesh is
    // left untouched.
    if (!locks.empty() && locks.size() != frame.vertices.size()) {
        return;
    }
    const MeshRing ring = BuildMeshRing(frame.vertices, frame.indices);
    std::vector<Vec3> scratch;
    SmoothPass(frame.vertices, scratch, ring, locks, weight, GetThreadPool());
}

void DespikeMesh(FrameData& frame, float strength, const std::vector<uint8_t>& locks,
                 float framesPerSecond) {
    // The negated comparison turns away a NaN strength along with zero and negative ones.
    if (!(strength > 0.0f) || frame.vertices.empty() || frame.indices.size() < 3 ||
        (!locks.empty() && locks.size() != frame.vertices.size())) {
        return;
    }
    const MeshRing ring = BuildMeshRing(frame.vertices, frame.indices);
    Despike(frame, ring, strength, locks, framesPerSecond, GetThreadPool());
}

void AreaWeightedVertexNormals(const std::vector<Vec3>& vertices,
                               const std::vector<uint32_t>& indices, std::vector<Vec3>& normals) {
    // Without a fallback, a vertex that no usable triangle touches gets a zero normal, so callers
    // must expect normals that are not of unit length.
    VertexNormals(vertices, indices, normals, nullptr, GetThreadPool());
}

void AreaWeightedVertexNormals(const std::vector<Vec3>& vertices,
                               const std::vector<uint32_t>& indices, std::vector<Vec3>& normals,
                               ThreadPool& pool) {
    VertexNormals(vertices, indices, normals, nullptr, pool);
}

int TicksToFrame(int ticks, int ticksPerFrame) {
    if (ticksPerFrame <= 0) {
        return 0;
    }
    if (ticks % ticksPerFrame == 0) {
        return ticks / ticksPerFrame;
    }
    // Rounds down for negative times as well, where integer division would round toward zero: with
    // 160 ticks per frame, 250 falls in frame 1 and -1 in frame -1.
    return int(std::floor(double(ticks) / double(ticksPerFrame) + 1e-6));
}

}  // namespace df
