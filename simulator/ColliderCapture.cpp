/*
 * Turns the scene objects a liquid simulator collides with into one flat list of triangles in
 * domain space, each with a velocity. GatherColliders picks the nodes from the simulator's
 * parameter block, then evaluates each at the asked time, takes its render mesh and appends the
 * transformed faces. Optional caches carry state from call to call: finished triangles of objects
 * that never change, and the last world-space vertices of the others, from which deformation
 * velocities come. GatherContainers feeds that choice of nodes and can also be called alone for
 * fill levels and packed colours.
 */
#include "simulator/ColliderCapture.h"

#include <algorithm>
#include <cmath>

#include "effects/EffectClassIds.h"
#include "ocean/OceanBoatNode.h"
#include "ocean/OceanParamIds.h"
#include "simulator/LiquidSource.h"
#include "simulator/SimulatorParamIds.h"

namespace {

// Objects that take part in the simulation themselves, or draw it, never collide.
bool IsNeverCollider(const Class_ID& id) {
    return id == QK_LIQUID_SIMULATOR_CLASS_ID || id == QK_LIQUID_SOURCE_CLASS_ID ||
           id == QK_LIQUID_WHITEWATER_CLASS_ID ||
           id == Class_ID(df::kOceanClassIdA, df::kOceanClassIdB) || id == Class_ID(0x1020, 0);
}

// FindBaseObject looks beneath any modifiers, so class tests on the result still recognise a
// simulator or source that has a modifier stack.
Object* BaseObjectOf(INode* node) {
    if (node == nullptr || node->GetObjectRef() == nullptr)
        return nullptr;
    return node->GetObjectRef()->FindBaseObject();
}

// Null nodes, as from an empty list slot, end here too. The search keeps first-seen order and
// stops a node that is both a listed collider and a container mesh from adding its triangles
// twice.
void AddCandidate(std::vector<INode*>& candidates, INode* node) {
    Object* base = BaseObjectOf(node);
    if (base == nullptr || IsNeverCollider(base->ClassID()))
        return;
    if (std::find(candidates.begin(), candidates.end(), node) == candidates.end())
        candidates.push_back(node);
}

// Colliders, then container meshes, then the linked ocean's boat; each once.
std::vector<INode*> ColliderCandidates(IParamBlock2* block, TimeValue t) {
    std::vector<INode*> candidates;
    if (block == nullptr)
        return candidates;
    const int count = block->Count(kSimColliders);
    for (int i = 0; i < count; ++i)
        AddCandidate(candidates, block->GetINode(kSimColliders, t, i));
    std::vector<ContainerEntry> containers;
    GatherContainers(block, t, containers, nullptr);
    for (const ContainerEntry& container : containers)
        AddCandidate(candidates, container.meshNode);
    if (INode* ocean = block->GetINode(kSimOceanNode, t))
        AddCandidate(candidates, GetOceanBoatNode(ocean, t));
    return candidates;
}

df::Vec3 ToVec3(const Point3& p) {
    return {p.x, p.y, p.z};
}

// Compares the three axis rows and the translation row with an absolute tolerance, so rounding
// noise in a recomputed transform does not count as a change.
bool MatricesDiffer(const Matrix3& a, const Matrix3& b) {
    for (int row = 0; row < 4; ++row) {
        for (int axis = 0; axis < 3; ++axis) {
            if (std::fabs(a[row][axis] - b[row][axis]) > 1e-5f)
                return true;
        }
    }
    return false;
}

// Writes tm applied to `points` into `out`, reusing its storage.
void TransformInto(const std::vector<Point3>& points, const Matrix3& tm, std::vector<Point3>& out) {
    out.resize(points.size());
    for (size_t i = 0; i < points.size(); ++i)
        out[i] = points[i] * tm;
}

std::vector<Point3> Transformed(const std::vector<Point3>& points, const Matrix3& tm) {
    std::vector<Point3> out;
    TransformInto(points, tm, out);
    return out;
}

// A face with an index past the vertices is dropped by the caller instead of reading outside the
// position arrays.
bool FaceInMesh(const Face& face, size_t vertexCount) {
    return face.v[0] < vertexCount && face.v[1] < vertexCount && face.v[2] < vertexCount;
}

// One triangle per face from corner positions `now` and `before` (both in
// domain space, indexed like the mesh vertices); velocity = the mean corner
// displacement per second, k = frame rate / 3.
void AppendTriangles(const Mesh& mesh, const std::vector<Point3>& now,
                     const std::vector<Point3>* before, float k,
                     std::vector<df::ColliderTri>& out) {
    out.reserve(out.size() + mesh.faces.size());
    for (const Face& face : mesh.faces) {
        if (!FaceInMesh(face, now.size()))
            continue;
        const Point3& a = now[face.v[0]];
        const Point3& b = now[face.v[1]];
        const Point3& c = now[face.v[2]];
        df::ColliderTri tri{ToVec3(a), ToVec3(b), ToVec3(c), {0.0f, 0.0f, 0.0f}};
        if (before != nullptr) {
            // Corner moves are summed, not averaged, because k already holds the division by 3:
            // three corners moving 0.5 at 30 frames per second sum to 1.5, times k = 10 gives 15,
            // which is 0.5 * 30. The indices were checked against `now` only, so `before` must be
            // just as long.
            const Point3 moved = (a - (*before)[face.v[0]]) + (b - (*before)[face.v[1]]) +
                                 (c - (*before)[face.v[2]]);
            tri.velocity = ToVec3(moved * k);
        }
        out.push_back(tri);
    }
}

// Values shared by all nodes of one capture; the matrix is borrowed from the caller and must
// outlive it.
struct CaptureFrame {
    TimeValue t = 0;
    int ticksPerFrame = 0;
    const Matrix3* worldToDomain = nullptr;
    float k = 0.0f;  // frame rate / 3
};

void CaptureNode(INode* node, const CaptureFrame& frame, View& view,
                 std::vector<df::ColliderTri>& out, ColliderCaptureCaches* caches) {
    const ULONG handle = node->GetHandle();
    if (caches != nullptr) {
        // A hit skips evaluating the node altogether. The stored triangles are already in domain
        // space, so they hold only while the domain stays put.
        auto still = caches->stillColliders.find(handle);
        if (still != caches->stillColliders.end()) {
            out.insert(out.end(), still->second.begin(), still->second.end());
            return;
        }
    }
    const ObjectState& state = node->EvalWorldState(frame.t);
    Object* object = state.obj;
    if (object == nullptr || object->SuperClassID() != GEOMOBJECT_CLASS_ID)
        return;
    Interval valid = FOREVER;
    // GetObjectTM narrows `valid` to the time over which the transform holds. Only a transform and
    // an object that are both valid forever make the node still; one animated key in either sends
    // it down the moving path.
    const Matrix3 tm = node->GetObjectTM(frame.t, &valid);
    const bool still =
        caches != nullptr && valid == FOREVER && object->ObjectValidity(frame.t) == FOREVER;

    // GetRenderMesh sets this when the caller owns the mesh, so the delete has to stay after the
    // last use of its vertices and faces.
    BOOL needDelete = FALSE;
    Mesh* mesh = static_cast<GeomObject*>(object)->GetRenderMesh(frame.t, node, view, needDelete);
    if (mesh != nullptr && mesh->getNumFaces() > 0) {
        const Matrix3 toDomain = tm * *frame.worldToDomain;
        if (still) {
            std::vector<df::ColliderTri>& stored = caches->stillColliders[handle];
            stored.clear();
            AppendTriangles(*mesh, Transformed(mesh->verts, toDomain), nullptr, 0.0f, stored);
            out.insert(out.end(), stored.begin(), stored.end());
        } else {
            const TimeValue previousTime = frame.t - frame.ticksPerFrame;
            const Matrix3 previousToDomain = node->GetObjectTM(previousTime) * *frame.worldToDomain;
            if (caches != nullptr) {
                // The scratch vectors keep their storage from frame to frame.
                std::vector<Point3>& world = caches->scratchWorld;
                std::vector<Point3>& now = caches->scratchNow;
                std::vector<Point3>& before = caches->scratchBefore;
                TransformInto(mesh->verts, tm, world);
                TransformInto(mesh->verts, toDomain, now);
                ColliderCaptureCaches::PreviousVertices& previous =
                    caches->previousVertices[handle];
                // Stored vertices serve only if taken exactly one frame earlier with the same
                // vertex count. With 160 ticks per frame, a capture at 320 needs an entry from
                // 160; after a jump to 800 it would need 640, so the fallback runs. That puts
                // today's vertices under the previous transform, which gives the node's motion but
                // no deformation.
                const bool usable = previous.taken && previous.time == previousTime &&
                                    previous.world.size() == world.size();
                if (usable)
                    TransformInto(previous.world, *frame.worldToDomain, before);
                else
                    TransformInto(mesh->verts, previousToDomain, before);
                previous.time = frame.t;
                previous.taken = true;
                // Must come after `before` is computed, since it replaces the old vertices. The
                // swap hands their storage back to the scratch vector instead of copying.
                previous.world.swap(world);
                AppendTriangles(*mesh, now, &before, frame.k, out);
            } else {
                const std::vector<Point3> now = Transformed(mesh->verts, toDomain);
                const std::vector<Point3> before = Transformed(mesh->verts, previousToDomain);
                AppendTriangles(*mesh, now, &before, frame.k, out);
            }
        }
    }
    if (needDelete)
        delete mesh;
}

}  // namespace

// A view tied to no viewport: identity transform and a fixed size, so nothing in it depends on
// what the user is looking at.
LocalNullView::LocalNullView() {
    worldToView.IdentityMatrix();
    screenW = 640;
    screenH = 480;
}

Point2 LocalNullView::ViewToScreen(Point3 p) {
    return Point2(p.x, p.y);
}

// A still collider edited after its first capture keeps its stored triangles until this is called
// or the domain moves. After it, the first velocities come from transforms alone.
void ColliderCaptureCaches::Clear() {
    domainTransform.IdentityMatrix();
    domainValid = false;
    stillColliders.clear();
    previousVertices.clear();
    scratchWorld = {};
    scratchNow = {};
    scratchBefore = {};
}

// Replaces the contents of `out`. Both matrices must describe the same domain: only
// `domainTransform` is compared to detect a move, while `worldToDomain` places the triangles.
void GatherColliders(Interface*, INode*, IParamBlock2* simulatorBlock, TimeValue t,
                     int ticksPerFrame, const Matrix3& domainTransform,
                     const Matrix3& worldToDomain, const df::SolverSettings& settings, View& view,
                     std::vector<df::ColliderTri>& out, ColliderCaptureCaches* caches) {
    out.clear();
    if (caches != nullptr) {
        // Stored still colliders are in the old domain space; the stored
        // previous vertices are in world space and stay.
        if (caches->domainValid && MatricesDiffer(caches->domainTransform, domainTransform))
            caches->stillColliders.clear();
        caches->domainTransform = domainTransform;
        caches->domainValid = true;
    }
    CaptureFrame frame;
    frame.t = t;
    frame.ticksPerFrame = ticksPerFrame;
    frame.worldToDomain = &worldToDomain;
    frame.k = settings.frameRate / 3.0f;
    for (INode* node : ColliderCandidates(simulatorBlock, t))
        CaptureNode(node, frame, view, out, caches);
}

// When colour words are asked for, they run parallel to the entries: every skip happens before
// either list grows, so equal indices belong together.
void GatherContainers(IParamBlock2* simulatorBlock, TimeValue t,
                      std::vector<ContainerEntry>& entries, std::vector<uint64_t>* colourWords) {
    entries.clear();
    if (colourWords != nullptr)
        colourWords->clear();
    if (simulatorBlock == nullptr)
        return;
    const int count = simulatorBlock->Count(kSimSources);
    for (int i = 0; i < count; ++i) {
        Object* base = BaseObjectOf(simulatorBlock->GetINode(kSimSources, t, i));
        if (base == nullptr || base->ClassID() != QK_LIQUID_SOURCE_CLASS_ID)
            continue;
        IParamBlock2* source = base->GetParamBlockByID(0);
        if (source == nullptr || source->GetInt(kSrcEnabled, t) == 0 ||
            source->GetInt(kSrcShape, t) != kShapeContainer)
            continue;
        INode* mesh = source->GetINode(kSrcMeshNode, t);
        if (mesh == nullptr)
            continue;
        entries.push_back({mesh, source->GetFloat(kSrcFillPercent, t) * 0.01f});
        // The number passed is the position in the source list, not in `entries`: if sources 0 and
        // 2 are containers and 1 is not, the ids are 0 and 2.
        if (colourWords != nullptr)
            colourWords->push_back(PackSourceColorId(source, t, i));
    }
}

// Four 16-bit fields, red lowest and the liquid id on top. Colour numbers 1, 2 and 3 zero the red,
// green or blue field; other numbers leave all three full. Colour 2 at index 5 gives
// 0x0005FFFF0000FFFF. Indices above 255 all share id 255.
uint64_t PackSourceColorId(IParamBlock2* sourceBlock, TimeValue t, int index) {
    const int colour = GetSourceColorNumber(sourceBlock, t);
    const uint64_t r = colour == 1 ? 0 : 0xFFFF;
    const uint64_t g = colour == 2 ? 0 : 0xFFFF;
    const uint64_t b = colour == 3 ? 0 : 0xFFFF;
    const uint64_t liquidId = static_cast<uint64_t>(std::clamp(index, 0, 255));
    return r | (g << 16) | (b << 32) | (liquidId << 48);
}
