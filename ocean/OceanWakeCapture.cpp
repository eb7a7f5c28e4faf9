// The UI thread's capture of one wake frame: where each boat is, the hull
// triangles that reach down to the water with their velocities, and the
// propellers; then the job is handed to the worker.

#include <algorithm>
#include <cmath>

#include "ocean/OceanParamBlock.h"
#include "ocean/OceanParamIds.h"
#include "ocean/OceanWakeSession.h"
#include "ocean/WakeRunBoats.h"

namespace {

df::Vec3 ToVec3(const Point3& p) {
    return {p.x, p.y, p.z};
}

// The world vertices of a hull node's render mesh at t, now and one frame
// earlier, with its faces; false for no geometry or a mesh without faces.
bool HullMesh(QKWakeSession& s, INode* node, TimeValue t, std::vector<Point3>& now,
              std::vector<Point3>& before, std::vector<Face>& faces) {
    Object* object = node->EvalWorldState(t).obj;
    if (object == nullptr || object->SuperClassID() != GEOMOBJECT_CLASS_ID)
        return false;
    // GetRenderMesh sets this when the caller owns the mesh, so everything needed later is copied
    // out before the delete below.
    BOOL needDelete = FALSE;
    Mesh* mesh = static_cast<GeomObject*>(object)->GetRenderMesh(t, node, s.view, needDelete);
    if (mesh == nullptr)
        return false;
    const int vertexCount = mesh->getNumVerts();
    const bool hasFaces = mesh->getNumFaces() > 0;
    if (hasFaces) {
        const Matrix3 tm = node->GetObjectTM(t);
        now.resize(size_t(vertexCount));
        for (int i = 0; i < vertexCount; ++i)
            now[size_t(i)] = mesh->getVert(i) * tm;
        faces.assign(mesh->faces.begin(), mesh->faces.end());
        const TimeValue previous = t - s.ticksPerFrame;
        auto cached = s.previousVertices.find(node);
        // The stored vertices serve only if they are exactly one frame old and equal in number, as
        // corners are paired by index. At 160 ticks per frame, t = 1600 needs an entry of time
        // 1440.
        if (cached != s.previousVertices.end() && cached->second.time == previous &&
            cached->second.world.size() == now.size()) {
            before = cached->second.world;
        } else {
            // Without a usable entry the current mesh is placed by the earlier transform, so the
            // node's motion gives a velocity but a deformation of the mesh does not.
            const Matrix3 earlier = node->GetObjectTM(previous);
            before.resize(now.size());
            for (int i = 0; i < vertexCount; ++i)
                before[size_t(i)] = mesh->getVert(i) * earlier;
        }
    }
    if (needDelete)
        delete mesh;
    return hasFaces;
}

// The faces with a corner at or below zc, with the mean corner velocity.
void AppendWetFaces(const std::vector<Point3>& now, const std::vector<Point3>& before,
                    const std::vector<Face>& faces, float zc, float framesPerSecond,
                    std::vector<df::ColliderTri>& out) {
    for (const Face& face : faces) {
        // HullMesh sizes before like now, so this one check covers the indexing of both.
        if (face.v[0] >= now.size() || face.v[1] >= now.size() || face.v[2] >= now.size())
            continue;
        const Point3& a = now[face.v[0]];
        const Point3& b = now[face.v[1]];
        const Point3& c = now[face.v[2]];
        // The lowest corner decides, and a triangle that crosses zc is kept whole.
        if (std::min({a.z, b.z, c.z}) > zc)
            continue;
        const Point3 moved =
            (a - before[face.v[0]]) + (b - before[face.v[1]]) + (c - before[face.v[2]]);
        df::ColliderTri tri;
        tri.a = ToVec3(a);
        tri.b = ToVec3(b);
        tri.c = ToVec3(c);
        // The sum holds three corner displacements over one frame, so a third of it times the
        // frame rate is the mean in scene units per second. Corners moving 1, 2 and 3 units at 30
        // frames per second give 6 * 10 = 60.
        tri.velocity = ToVec3(moved * (framesPerSecond / 3.0f));
        out.push_back(tri);
    }
}

void CaptureHulls(QKWakeSession& s, QKWakeBoatState& boat, TimeValue t, float oceanLevel,
                  std::vector<df::ColliderTri>& triangles) {
    const float boatScale = df::ClampWakeBoatScale(boat.settings.boatScale);
    // The margin is 4.5 m times the boat scale, turned into scene units: at 0.01 m per unit and
    // scale 1 it lies 450 units above the ocean level. The lower bound on metresPerUnit prevents a
    // division by zero.
    const float zc = oceanLevel + 4.5f * boatScale / std::max(s.metresPerUnit, 1e-5f);
    std::vector<Point3> now, before;
    std::vector<Face> faces;
    for (INode* hull : boat.hullNodes) {
        if (hull == nullptr || !HullMesh(s, hull, t, now, before, faces))
            continue;
        AppendWetFaces(now, before, faces, zc, s.framesPerSecond, triangles);
        // Stored after HullMesh has read the older entry, this becomes the next frame's earlier
        // position.
        s.previousVertices[hull] = QKWakeSession::PreviousVertices{now, t};
    }
}

void CapturePropellers(QKWakeBoatState& boat, TimeValue t,
                       std::vector<std::array<float, 4>>& propellers) {
    BoatPropellerNodes(boat.boatNode, t, boat.propellerNodes);
    for (INode* propeller : boat.propellerNodes) {
        // Skipped nodes take no slot, so the limit counts propellers actually captured.
        if (propellers.size() >= size_t(kMaxWakePropellers))
            break;
        Object* object = propeller != nullptr ? propeller->EvalWorldState(t).obj : nullptr;
        if (object == nullptr)
            continue;
        Box3 box;
        object->GetWorldBoundBox(t, propeller, nullptr, box);
        if (box.IsEmpty())
            continue;
        const Point3 centre = box.Center();
        const Point3 size = box.pmax - box.pmin;
        // Half the longest side of the world box: 2 x 0.4 x 2 gives 1. The 0.001 keeps the radius
        // above zero for a box shrunk to a point.
        const float radius = 0.5f * std::max({size.x, size.y, size.z, 0.001f});
        propellers.push_back({centre.x, centre.y, centre.z, radius});
    }
}

}  // namespace

bool SubmitWakeFrameJob(int frame) {
    QKWakeSession& s = WakeSession();
    if (!s.active || s.oceanNode == nullptr || s.block == nullptr || s.boats.empty())
        return false;
    const TimeValue t = frame * s.ticksPerFrame;
    // 3ds Max counts 4800 ticks per second, so t = 9600 with a time scale of 0.5 gives a phase
    // time of 1.
    const float phaseTime = float(t) / 4800.0f * s.block->GetFloat(df::kOceanTimeScale, t);
    const df::OceanSpectrumParams params = GetOceanSpectrumParams(s.block, t);
    const float oceanLevel = s.oceanNode->GetNodeTM(t).GetTrans().z;
    for (QKWakeBoatState& boat : s.boats) {
        const Point3 at = boat.boatNode->GetNodeTM(t).GetTrans();
        std::vector<df::ColliderTri> triangles;
        std::vector<std::array<float, 4>> propellers;
        CaptureHulls(s, boat, t, oceanLevel, triangles);
        CapturePropellers(boat, t, propellers);
        // The scene is evaluated before the lock is taken, so the mutex is held only while the
        // results are moved in.
        std::lock_guard lock(s.jobMutex);
        boat.boatX = at.x;
        boat.boatY = at.y;
        boat.boatZ = at.z;
        boat.pendingTriangles = std::move(triangles);
        boat.pendingPropellers = std::move(propellers);
    }
    {
        std::lock_guard lock(s.jobMutex);
        s.jobFrame = frame;
        s.jobParams = params;
        s.phaseTime = phaseTime;
        s.oceanLevel = oceanLevel;
        // Counting from the start frame gives a frame the same seed in each run with that start:
        // start 10 and frame 12 give the base plus 2.
        s.seed = uint32_t(frame - s.startFrame) + kWakeSeedBase;
        // Raised only after every boat's data is stored. Both flags change under one lock, so the
        // worker already counts as busy before it wakes.
        s.jobReady = s.workerBusy = true;
    }
    s.jobChanged.notify_all();
    return true;
}
