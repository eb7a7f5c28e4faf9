#include "platform/vray/RayServer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace VUtils {
namespace {

Vector Lerp(const Vector& a, const Vector& b, float s) {
    return a + (b - a) * s;
}

Transform LerpTransform(const Transform& a, const Transform& b, float s) {
    Transform out;
    for (int r = 0; r < 4; ++r)
        out.rows[r] = Lerp(a.rows[r], b.rows[r], s);
    return out;
}

// Möller-Trumbore; true with t, u, v for a hit in front of the origin.
bool RayTriangle(const Vector& o, const Vector& d, const Vector& p0, const Vector& p1,
                 const Vector& p2, float& t, float& u, float& v) {
    const Vector e1 = p1 - p0, e2 = p2 - p0;
    const Vector pv = Cross(d, e2);
    const float det = Dot(e1, pv);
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
    return t > 1e-6f;
}

}  // namespace

void MeshPrimitiveBase::intersect(const Vector& origin, const Vector& dir, float time,
                                  RayHit& best) const {
    if (mesh_ == nullptr || samples_.empty() || mesh_->getNumVoxels() < 1)
        return;
    const bool moving = samples_.size() > 1;
    const float s = std::clamp(time, 0.0f, 1.0f);
    const Transform tm = moving ? LerpTransform(samples_[0], samples_[1], s) : samples_[0];
    uint64_t mem = 0;
    MeshVoxel* start = mesh_->getVoxel(0, 0, &mem);
    MeshVoxel* end = moving ? mesh_->getVoxel(0, 1, &mem) : start;
    if (start == nullptr || end == nullptr)
        return;
    const MeshChannel* p0 = start->getChannel(VERT_GEOM_CHANNEL);
    const MeshChannel* p1 = end->getChannel(VERT_GEOM_CHANNEL);
    const MeshChannel* faces = start->getChannel(FACE_TOPO_CHANNEL);
    if (p0 == nullptr || p1 == nullptr || faces == nullptr || p0->Count() != p1->Count())
        return;
    const int nV = p0->Count();
    const float limit = best.hit ? best.t : std::numeric_limits<float>::max();
    float bestT = limit;
    for (int f = 0; f < faces->Count(); ++f) {
        Vector corner[3];
        bool ok = true;
        for (int k = 0; k < 3 && ok; ++k) {
            const uint32_t vi = faces->Word(f, k);
            ok = vi < static_cast<uint32_t>(nV);
            if (ok)
                corner[k] = tm.Point(Lerp(p0->GetVector(vi), p1->GetVector(vi), moving ? s : 0.0f));
        }
        float t = 0, u = 0, v = 0;
        if (!ok || !RayTriangle(origin, dir, corner[0], corner[1], corner[2], t, u, v) ||
            t >= bestT)
            continue;
        bestT = t;
        best.hit = true;
        best.t = t;
        best.faceIndex = f;
        best.bary[0] = 1.0f - u - v, best.bary[1] = u, best.bary[2] = v;
        best.point = origin + dir * t;
        Vector n = Cross(corner[1] - corner[0], corner[2] - corner[0]);
        const float len = std::sqrt(Dot(n, n));
        best.normal = len > 0.0f ? n * (1.0f / len) : Vector(0, 0, 1);
        best.primitive = this;
        best.generator = generator_;
    }
    (void)mem;
}

void MeshPrimitiveBase::growWorldBox(float box[6]) const {
    if (mesh_ == nullptr || samples_.empty() || mesh_->getNumVoxels() < 1)
        return;
    for (size_t s = 0; s < samples_.size(); ++s) {
        float local[6];
        mesh_->getVoxelBBox(0, static_cast<int>(s), local);
        if (local[0] > local[3])
            continue;
        for (int corner = 0; corner < 8; ++corner) {
            const Vector p = samples_[s].Point(Vector(
                local[corner & 1 ? 3 : 0], local[corner & 2 ? 4 : 1], local[corner & 4 ? 5 : 2]));
            box[0] = std::min(box[0], p.x), box[1] = std::min(box[1], p.y),
            box[2] = std::min(box[2], p.z);
            box[3] = std::max(box[3], p.x), box[4] = std::max(box[4], p.y),
            box[5] = std::max(box[5], p.z);
        }
    }
}

void StaticMeshInterfacePrimitive::init(MeshInterface* mesh, const Transform& tm,
                                        const void* settings, GeometryGenerator* generator) {
    mesh_ = mesh, settings_ = settings, generator_ = generator;
    samples_.assign(1, tm);
}

void MovingMeshInterfacePrimitive::init(MeshInterface* mesh, int numSamples,
                                        const Transform* samples, const void* settings,
                                        GeometryGenerator* generator, float motionBlurDuration) {
    mesh_ = mesh, settings_ = settings, generator_ = generator, duration_ = motionBlurDuration;
    samples_.assign(samples, samples + std::max(numSamples, 0));
}

void RayServer::addGeometry(GeometryPrimitive* primitive, int renderID) {
    if (primitive == nullptr)
        return;
    if (contains(primitive)) {
        ++duplicates_;
        return;
    }
    entries_.push_back({primitive, renderID});
}

void RayServer::removeGeometry(GeometryPrimitive* primitive) {
    std::erase_if(entries_, [&](const Entry& e) { return e.primitive == primitive; });
}

bool RayServer::contains(const GeometryPrimitive* primitive) const {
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
        if (best.hit && (best.primitive != prevPrim || best.faceIndex != before))
            best.renderID = e.renderID;
    }
    return best;
}

bool RayServer::worldBox(float box[6]) const {
    for (int k = 0; k < 3; ++k)
        box[k] = std::numeric_limits<float>::max(), box[k + 3] = -std::numeric_limits<float>::max();
    for (const Entry& e : entries_)
        e.primitive->growWorldBox(box);
    return box[0] <= box[3];
}

}  // namespace VUtils
