/*
 * Ray casts walk the registered primitives in order and hand one running best hit through them, so
 * each has only to beat the distance found so far. A mesh primitive reads its channels afresh for
 * the ray's time, but finds candidate faces through a hierarchy whose boxes cover the whole
 * shutter and are built once, on first use or by prepare. That build is guarded by a mutex and an
 * atomic flag, so several threads may cast at once. Setting up a primitive, or adding and removing
 * one, takes no part in that guarding and has to be finished before casting starts.
 */
#include "platform/vray/RayServer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace VUtils {
namespace {

Vector Lerp(const Vector& a, const Vector& b, float s) {
    return a + (b - a) * s;
}

// Blends the rows entry by entry, so a rotation is not kept rigid: an axis going from (1,0,0) to
// (-1,0,0) is (0,0,0) at s = 0.5. VertexBox relies on exactly this linear motion.
Transform LerpTransform(const Transform& a, const Transform& b, float s) {
    Transform out;
    for (int r = 0; r < 4; ++r)
        out.rows[r] = Lerp(a.rows[r], b.rows[r], s);
    return out;
}

}  // namespace

// Faces are hit from both sides, since the sign of det is not looked at. With corners (0,0,0),
// (1,0,0), (0,1,0), origin (0.25,0.25,1) and direction (0,0,-1), det is 1, u and v are 0.25 and t
// is 1. On false, t, u and v may be unset or half computed.
bool RayTriangle(const Vector& o, const Vector& d, const Vector& p0, const Vector& p1,
                 const Vector& p2, float& t, float& u, float& v) {
    const Vector e1 = p1 - p0, e2 = p2 - p0;
    const Vector pv = Cross(d, e2);
    const float det = Dot(e1, pv);
    // A det near zero means the ray runs parallel to the face or the face has no area; dividing by
    // it would give useless weights.
    if (std::fabs(det) < 1e-12f)
        return false;
    const float inv = 1.0f / det;
    const Vector tv = o - p0;
    u = Dot(tv, pv) * inv;
    if (u < 0.0f || u > 1.0f)
        return false;
    const Vector qv = Cross(tv, e1);
    v = Dot(d, qv) * inv;
    if (v < 0.0f || u + v > 1.0f)
        return false;
    t = Dot(e2, qv) * inv;
    // The small lower bound keeps a ray that starts on a face from hitting that same face. t
    // counts in lengths of d, which need not be a unit vector.
    return t > 1e-6f;
}

namespace {

// The positions and faces a mesh primitive reads at a shutter time.
struct MeshAtTime {
    Transform tm;
    // Borrowed from the mesh's voxels. Without motion, start and end are the same channel.
    const MeshChannel* start = nullptr;
    const MeshChannel* end = nullptr;
    const MeshChannel* faces = nullptr;
    float s = 0.0f;
};

// Only the first two samples are used, and with a single one the time is ignored. When it returns
// false, out may be partly filled and must not be read.
bool ReadMesh(MeshInterface* mesh, const std::vector<Transform>& samples, float time,
              MeshAtTime& out) {
    if (mesh == nullptr || samples.empty() || mesh->getNumVoxels() < 1)
        return false;
    const bool moving = samples.size() > 1;
    out.s = moving ? std::clamp(time, 0.0f, 1.0f) : 0.0f;
    out.tm = moving ? LerpTransform(samples[0], samples[1], out.s) : samples[0];
    uint64_t mem = 0;
    MeshVoxel* start = mesh->getVoxel(0, 0, &mem);
    MeshVoxel* end = moving ? mesh->getVoxel(0, 1, &mem) : start;
    if (start == nullptr || end == nullptr)
        return false;
    out.start = start->getChannel(VERT_GEOM_CHANNEL);
    out.end = end->getChannel(VERT_GEOM_CHANNEL);
    // The faces come from the start voxel alone and index both position channels, which is why the
    // two vertex counts must agree below.
    out.faces = start->getChannel(FACE_TOPO_CHANNEL);
    return out.start != nullptr && out.end != nullptr && out.faces != nullptr &&
           out.start->Count() == out.end->Count();
}

// World boxes of a vertex over the whole shutter. With the transform and the
// position both moving linearly, the world point is
// (1 - s) w0 + s w1 - s (1 - s) dM dp, whose last term lies between 0 and
// a quarter of dM dp.
void VertexBox(const std::vector<Transform>& samples, const Vector& p0, const Vector& p1,
               float lo[3], float hi[3]) {
    const Vector w0 = samples[0].Point(p0);
    const Vector w1 = samples.size() > 1 ? samples[1].Point(p1) : w0;
    Vector bend;
    if (samples.size() > 1) {
        Transform dm;
        for (int r = 0; r < 3; ++r)
            dm.rows[r] = samples[1].rows[r] - samples[0].rows[r];
        // Example on one axis: the scale goes from 1 to 3 and the position from 1 to 3, so w0 = 1
        // and w1 = 9. Halfway the point is 2 * 2 = 4, not the mean 5; bend is -0.25 * 2 * 2 = -1,
        // which makes up the difference.
        bend = dm.Direction(p1 - p0) * -0.25f;
    }
    const float a[3] = {w0.x, w0.y, w0.z}, b[3] = {w1.x, w1.y, w1.z},
                c[3] = {bend.x, bend.y, bend.z};
    for (int k = 0; k < 3; ++k) {
        // The bend widens only the side it points to, so the example's box runs from 0 to 9.
        lo[k] = std::min(a[k], b[k]) + std::min(c[k], 0.0f);
        hi[k] = std::max(a[k], b[k]) + std::max(c[k], 0.0f);
    }
}

// Whether any ray can hit the face: it names three vertices of the mesh,
// three different ones (a face with a corner twice has no area at any
// time), and all of them are somewhere (finite) over the whole shutter.
bool CanBeHit(const uint32_t corner[3], const std::vector<uint8_t>& finiteVertex) {
    for (int c = 0; c < 3; ++c)
        if (corner[c] >= finiteVertex.size() || finiteVertex[corner[c]] == 0)
            return false;
    return corner[0] != corner[1] && corner[1] != corner[2] && corner[0] != corner[2];
}

}  // namespace

void MeshPrimitiveBase::reset(MeshInterface* mesh, const void* settings,
                              GeometryGenerator* generator) {
    std::lock_guard<std::mutex> lock(buildMutex_);
    mesh_ = mesh, settings_ = settings, generator_ = generator;
    bvh_.clear();
    built_.store(false, std::memory_order_release);
}

// Double-checked build: the acquire load pairs with the release store at the end, so a thread that
// sees the flag set also sees the finished tree.
const TriangleBvh& MeshPrimitiveBase::hierarchy() const {
    if (built_.load(std::memory_order_acquire))
        return bvh_;
    std::lock_guard<std::mutex> lock(buildMutex_);
    // Another thread may have finished the build while this one waited for the lock.
    if (built_.load(std::memory_order_relaxed))
        return bvh_;
    MeshAtTime m;
    if (ReadMesh(mesh_, samples_, 0.0f, m)) {
        const int nV = m.start->Count();
        std::vector<TriangleBox> vertexBoxes(static_cast<size_t>(nV));
        std::vector<uint8_t> finite(static_cast<size_t>(nV), 1);
        float magnitude = 0.0f;
        for (int v = 0; v < nV; ++v) {
            TriangleBox& b = vertexBoxes[v];
            VertexBox(samples_, m.start->GetVector(v), m.end->GetVector(v), b.lo, b.hi);
            // A vertex that is not finite is kept out of magnitude, as it would otherwise make the
            // padding of every box infinite.
            for (int k = 0; k < 3; ++k)
                if (std::isfinite(b.lo[k]) && std::isfinite(b.hi[k]))
                    magnitude = std::max({magnitude, std::fabs(b.lo[k]), std::fabs(b.hi[k])});
                else
                    finite[v] = 0;
        }
        // Rounding in the triangle test may report a hit a hair outside the
        // exact triangle; the boxes allow for it.
        const float pad = 1e-5f * magnitude + 1e-30f;
        // One box per face, including those left out, because the position in this list is the
        // face index that traversal hands back.
        std::vector<TriangleBox> boxes(static_cast<size_t>(m.faces->Count()));
        for (int f = 0; f < m.faces->Count(); ++f) {
            TriangleBox& box = boxes[f];
            uint32_t corner[3];
            for (int c = 0; c < 3; ++c)
                corner[c] = m.faces->Word(f, c);
            if (!CanBeHit(corner, finite)) {
                box.lo[0] = 1.0f, box.hi[0] = -1.0f;  // empty: left out
                continue;
            }
            for (int k = 0; k < 3; ++k)
                box.lo[k] = std::numeric_limits<float>::max(), box.hi[k] = -box.lo[k];
            for (uint32_t vi : corner)
                for (int k = 0; k < 3; ++k)
                    box.lo[k] = std::min(box.lo[k], vertexBoxes[vi].lo[k] - pad),
                    box.hi[k] = std::max(box.hi[k], vertexBoxes[vi].hi[k] + pad);
        }
        bvh_.build(boxes);
    }
    // Set even when the mesh could not be read: the tree then stays empty and is not tried again
    // until reset.
    built_.store(true, std::memory_order_release);
    return bvh_;
}

void MeshPrimitiveBase::intersect(const Vector& origin, const Vector& dir, float time,
                                  RayHit& best) const {
    const TriangleBvh& bvh = hierarchy();
    MeshAtTime m;
    if (bvh.empty() || !ReadMesh(mesh_, samples_, time, m))
        return;
    const bool moving = samples_.size() > 1;
    const int nV = m.start->Count();
    const float limit = best.hit ? best.t : std::numeric_limits<float>::max();
    float bestT = limit;
    // Stays -1 until this primitive gets a hit, so at a distance equal to an earlier primitive's
    // hit the earlier one is kept.
    int bestFace = -1;
    // Equal distances go to the lower face index, so the hit does not depend
    // on the order the hierarchy visits the faces in.
    auto test = [&](uint32_t fi) {
        const int f = static_cast<int>(fi);
        Vector corner[3];
        for (int k = 0; k < 3; ++k) {
            const uint32_t vi = m.faces->Word(f, k);
            if (vi >= static_cast<uint32_t>(nV))
                return;
            // Position and transform are blended separately and then combined, the same motion
            // VertexBox bounds; a different order here could put a face outside its box.
            corner[k] =
                m.tm.Point(Lerp(m.start->GetVector(vi), m.end->GetVector(vi), moving ? m.s : 0.0f));
        }
        float t = 0, u = 0, v = 0;
        if (!RayTriangle(origin, dir, corner[0], corner[1], corner[2], t, u, v))
            return;
        // If face 7 was hit at t = 2 and face 3 then gives t = 2 as well, face 3 replaces it.
        if (!(t < bestT || (bestFace >= 0 && t == bestT && f < bestFace)))
            return;
        bestT = t;
        bestFace = f;
        best.hit = true;
        best.t = t;
        best.faceIndex = f;
        best.bary[0] = 1.0f - u - v, best.bary[1] = u, best.bary[2] = v;
        best.point = origin + dir * t;
        // The normal's side follows the corner order and is not turned towards the ray.
        Vector n = Cross(corner[1] - corner[0], corner[2] - corner[0]);
        const float len = std::sqrt(Dot(n, n));
        best.normal = len > 0.0f ? n * (1.0f / len) : Vector(0, 0, 1);
        std::copy(corner, corner + 3, best.corners);
        best.primitive = this;
        best.generator = generator_;
    };
    // The boxes are tested a little beyond the best distance, so a face at
    // an equal distance is still seen.
    auto reachOf = [](float t) {
        // The largest float stands for no hit yet and is passed on as it is, since scaling it up
        // would overflow to infinity.
        return t < std::numeric_limits<float>::max() * 0.5f ? t * (1.0f + 1e-5f) + 1e-30f : t;
    };
    const float o[3] = {origin.x, origin.y, origin.z}, d[3] = {dir.x, dir.y, dir.z};
    bvh.traverse(o, d, reachOf(bestT), [&](uint32_t f) {
        test(f);
        // Returning the new reach lets the traversal skip boxes beyond a hit just found.
        return reachOf(bestT);
    });
}

// Works from the voxels' own boxes at each sample, so it neither needs nor triggers the hierarchy
// build.
void MeshPrimitiveBase::growWorldBox(float box[6]) const {
    if (mesh_ == nullptr || samples_.empty() || mesh_->getNumVoxels() < 1)
        return;
    for (size_t s = 0; s < samples_.size(); ++s) {
        float local[6];
        mesh_->getVoxelBBox(0, static_cast<int>(s), local);
        if (local[0] > local[3])
            continue;
        for (int corner = 0; corner < 8; ++corner) {
            // The bits of corner pick minimum or maximum per axis: corner 5 takes maximum x,
            // minimum y and maximum z.
            const Vector p = samples_[s].Point(Vector(
                local[corner & 1 ? 3 : 0], local[corner & 2 ? 4 : 1], local[corner & 4 ? 5 : 2]));
            box[0] = std::min(box[0], p.x), box[1] = std::min(box[1], p.y),
            box[2] = std::min(box[2], p.z);
            box[3] = std::max(box[3], p.x), box[4] = std::max(box[4], p.y),
            box[5] = std::max(box[5], p.z);
        }
    }
}

// Counts the faces the hierarchy leaves out too.
size_t MeshPrimitiveBase::faceCount() const {
    MeshAtTime m;
    return ReadMesh(mesh_, samples_, 0.0f, m) ? static_cast<size_t>(m.faces->Count()) : 0;
}

void StaticMeshInterfacePrimitive::init(MeshInterface* mesh, const Transform& tm,
                                        const void* settings, GeometryGenerator* generator) {
    // reset comes first to drop the old tree. The samples are then set outside its lock, so no ray
    // may be cast until init returns.
    reset(mesh, settings, generator);
    samples_.assign(1, tm);
}

void MovingMeshInterfacePrimitive::init(MeshInterface* mesh, int numSamples,
                                        const Transform* samples, const void* settings,
                                        GeometryGenerator* generator, float motionBlurDuration) {
    reset(mesh, settings, generator);
    duration_ = motionBlurDuration;
    // A count of zero or less leaves no samples, and the primitive then has no hits, faces or box.
    samples_.assign(samples, samples + std::max(numSamples, 0));
}

void RayServer::addGeometry(GeometryPrimitive* primitive, int renderID) {
    if (primitive == nullptr)
        return;
    if (contains(primitive)) {
        // The entry keeps the renderID it was first registered with.
        ++duplicates_;
        return;
    }
    entries_.push_back({primitive, renderID});
}

void RayServer::removeGeometry(GeometryPrimitive* primitive) {
    std::erase_if(entries_, [&](const Entry& e) { return e.primitive == primitive; });
}

bool RayServer::contains(const GeometryPrimitive* primitive) const {
    // Needs registered IDs to be zero or more, as -1 means not found.
    return renderIDOf(primitive) >= 0;
}

int RayServer::renderIDOf(const GeometryPrimitive* primitive) const {
    for (const Entry& e : entries_)
        if (e.primitive == primitive)
            return e.renderID;
    return -1;
}

RayHit RayServer::castRay(const Vector& origin, const Vector& dir, float time) const {
    RayHit best;
    for (const Entry& e : entries_) {
        const int before = best.hit ? best.faceIndex : -2;
        const GeometryPrimitive* prevPrim = best.primitive;
        e.primitive->intersect(origin, dir, time, best);
        // A change of primitive or face shows that this entry improved the hit; otherwise the ID
        // of the earlier winner must stay. The -2 used before any hit matches no face index.
        if (best.hit && (best.primitive != prevPrim || best.faceIndex != before))
            best.renderID = e.renderID;
    }
    return best;
}

void RayServer::prepare() const {
    for (const Entry& e : entries_)
        e.primitive->prepare();
}

bool RayServer::worldBox(float box[6]) const {
    return worldBox(box, 0, numPrimitives());
}

// The range is cut to what is registered: with 5 primitives, first 2 and count 10 cover indices 2
// to 4. Removing a primitive shifts the indices after it.
bool RayServer::worldBox(float box[6], int first, int count) const {
    for (int k = 0; k < 3; ++k)
        box[k] = std::numeric_limits<float>::max(), box[k + 3] = -std::numeric_limits<float>::max();
    const int end = std::min(first + std::max(count, 0), numPrimitives());
    for (int i = std::max(first, 0); i < end; ++i)
        entries_[static_cast<size_t>(i)].primitive->growWorldBox(box);
    // The box starts inside out, so it is still inverted when nothing has grown it.
    return box[0] <= box[3];
}

size_t RayServer::faceCount() const {
    size_t faces = 0;
    for (const Entry& e : entries_)
        faces += e.primitive->faceCount();
    return faces;
}

}  // namespace VUtils
