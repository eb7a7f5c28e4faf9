// The scene capture of one frame of a run: domain, gravity, sources,
// colliders, force warps, first-frame fills and the ocean coupling, handed to
// the worker. Runs on the UI thread while the worker is idle.

#include "simulator/SceneCapture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>

#include "ocean/OceanBoatNode.h"
#include "ocean/OceanFFT.h"
#include "ocean/OceanParamBlock.h"
#include "platform/max/PathFollow.h"
#include "simulator/ApplicationLog.h"
#include "simulator/CacheNaming.h"
#include "simulator/ColliderCapture.h"
#include "simulator/LiquidSimulator.h"
#include "simulator/LiquidSource.h"
#include "simulator/RunServices.h"
#include "simulator/SimSession.h"
#include "simulator/SimSettings.h"
#include "simulator/SimulatorParamIds.h"
#include "solver/ForceFieldGrid.h"
#include "solver/LiquidSolver.h"
#include "solver/MemoryNeed.h"
#include "solver/ShortText.h"

namespace {

df::Vec3 ToVec3(const Point3& p) {
    return {p.x, p.y, p.z};
}

Point3 ToPoint3(const df::Vec3& v) {
    return Point3(v.x, v.y, v.z);
}

// The normal follows the winding: (0,0,0), (1,0,0), (0,1,0) gives +z. The cross product's length
// is twice the triangle's area, so a collapsed triangle would divide by about zero; it gets +z
// instead.
df::Vec3 UnitNormal(const Point3& a, const Point3& b, const Point3& c) {
    Point3 n = CrossProd(b - a, c - a);
    const float length = Length(n);
    if (length > 1e-6f)
        return ToVec3(n / length);
    return {0.0f, 0.0f, 1.0f};
}

bool Finite(const Point3& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// Triangles of a node's render mesh at t through its object transform and
// world-to-domain.
void MeshTriangles(INode* node, TimeValue t, const Matrix3& worldToDomain, View& view,
                   std::vector<df::SourceTri>& out) {
    const ObjectState& state = node->EvalWorldState(t);
    auto* geometry = dynamic_cast<GeomObject*>(state.obj);
    if (geometry == nullptr || state.obj->SuperClassID() != GEOMOBJECT_CLASS_ID)
        return;
    // GetRenderMesh sets this when the caller owns the mesh it returns; otherwise the object keeps
    // it and it must not be deleted here.
    BOOL needDelete = FALSE;
    Mesh* mesh = geometry->GetRenderMesh(t, node, view, needDelete);
    if (mesh == nullptr)
        return;
    // Points are row vectors, so the product reads left to right: object to world, then world to
    // domain.
    const Matrix3 m = node->GetObjectTM(t) * worldToDomain;
    const size_t vertexCount = mesh->verts.size();
    out.reserve(out.size() + mesh->faces.size());
    for (const Face& face : mesh->faces) {
        // A face that points past the vertex array is dropped, which keeps the three reads below
        // in bounds.
        if (face.v[0] >= vertexCount || face.v[1] >= vertexCount || face.v[2] >= vertexCount)
            continue;
        const Point3 a = mesh->verts[face.v[0]] * m;
        const Point3 b = mesh->verts[face.v[1]] * m;
        const Point3 c = mesh->verts[face.v[2]] * m;
        // The normal is taken from the transformed corners, so it needs no separate transform,
        // even under a non-uniform scale.
        out.push_back(df::SourceTri{ToVec3(a), ToVec3(b), ToVec3(c), UnitNormal(a, b, c)});
    }
    if (needDelete)
        delete mesh;
}

// Looks through the modifiers to the base object, and gives null for a null node or another class.
// The class ID check is what makes the static_cast valid.
QKLiquidSource* SourceOfNode(INode* node) {
    Object* object = node ? node->GetObjectRef() : nullptr;
    object = object ? object->FindBaseObject() : nullptr;
    if (object == nullptr || object->ClassID() != QK_LIQUID_SOURCE_CLASS_ID)
        return nullptr;
    return static_cast<QKLiquidSource*>(object);
}

// The emitting sources at t; with `previous` (a frame after the start) each
// source also gets its centre at that time.
void CaptureSources(IParamBlock2* simulatorBlock, TimeValue t, const TimeValue* previous,
                    const Matrix3& worldToDomain, std::vector<df::EmitterDesc>& out) {
    const int count = simulatorBlock->Count(kSimSources);
    LocalNullView view;
    for (int i = 0; i < count; ++i) {
        INode* node = simulatorBlock->GetINode(kSimSources, t, i);
        QKLiquidSource* source = SourceOfNode(node);
        IParamBlock2* block = source ? source->GetParamBlock(0) : nullptr;
        if (block == nullptr || block->GetInt(kSrcEnabled, t) == 0)
            continue;
        const int shape = block->GetInt(kSrcShape, t);
        // Containers do not emit over time: GatherContainers collects them at the run's start and
        // FillContainers fills them once.
        if (shape == kShapeContainer)
            continue;
        const Matrix3 tm = node->GetObjectTM(t);
        df::EmitterDesc e;
        e.centre = ToVec3((tm * worldToDomain).GetTrans());
        const float size = block->GetFloat(kSrcSize, t);
        e.size = {size, size, size};
        const Point3 local(block->GetFloat(kSrcVelX, t), block->GetFloat(kSrcVelY, t),
                           block->GetFloat(kSrcVelZ, t));
        // The velocity is set in the source's own axes, so it goes to world and then to domain
        // space. VectorTransform leaves out the translation but keeps rotation and scale: a source
        // scaled by 2 emits twice as fast.
        e.velocity = ToVec3(VectorTransform(worldToDomain, VectorTransform(tm, local)));
        e.flow = block->GetFloat(kSrcFlow, t);
        e.sphere = shape == kShapeSphere;
        e.mesh = shape == kShapeMesh;
        e.surfaceMode = block->GetInt(kSrcSurfaceMode, t) != 0;
        // One packed word carries the three colour channels and, as channel 3, the liquid id;
        // CaptureRunStart unpacks containers the same way.
        const uint64_t word = PackSourceColorId(block, t, i);
        e.r = SourceColorChannel(word, 0);
        e.g = SourceColorChannel(word, 1);
        e.b = SourceColorChannel(word, 2);
        e.liquidId = SourceColorChannel(word, 3);
        if (previous != nullptr) {
            // The earlier centre goes through this frame's worldToDomain, not the earlier one, so
            // both centres lie in the same space and can be compared directly.
            e.prevCentre = ToVec3((node->GetObjectTM(*previous) * worldToDomain).GetTrans());
            e.hasPrev = true;
        }
        // A mesh source without a mesh node is still emitted into the list, with no triangles.
        if (shape == kShapeMesh)
            if (INode* meshNode = block->GetINode(kSrcMeshNode, t))
                MeshTriangles(meshNode, t, worldToDomain, view, e.triangles);
        out.push_back(std::move(e));
    }
}

// The frame's force warps: Path Follow warps as paths, other warps as the
// force fields they give.
void CaptureForces(QKSimSession& s, TimeValue t, const Matrix3& worldToDomain,
                   std::vector<ForceField*>& fields, std::vector<df::PathFollowDesc>& pathDescs,
                   std::vector<df::PathFollowSeg>& pathSegs) {
    const int count = s.block->Count(kSimForces);
    for (int i = 0; i < count; ++i) {
        INode* node = s.block->GetINode(kSimForces, t, i);
        if (node == nullptr)
            continue;
        Object* object = node->EvalWorldState(t).obj;
        if (object == nullptr)
            continue;
        if (object->ClassID() == PATHFOLLOW_CLASS_ID) {
            // May append nothing, for instance when the warp has no path or t lies outside its
            // time range.
            CapturePathFollow(object, t, s.ticksPerFrame, worldToDomain, pathDescs, pathSegs);
            continue;
        }
        if (object->SuperClassID() != WSM_OBJECT_CLASS_ID)
            continue;
        if (auto* warp = dynamic_cast<WSMObject*>(object))
            if (ForceField* field = warp->GetForceField(node))
                fields.push_back(field);
    }
}

// The first node among the warp's references whose object at t is a shape.
INode* PathNodeOf(Object* warp, TimeValue t, ShapeObject*& shape) {
    for (int i = 0; i < warp->NumRefs(); ++i) {
        ReferenceTarget* target = warp->GetReference(i);
        if (target == nullptr || target->SuperClassID() != BASENODE_CLASS_ID)
            continue;
        auto* node = static_cast<INode*>(target);
        Object* object = node->EvalWorldState(t).obj;
        if (object != nullptr && object->SuperClassID() == SHAPE_CLASS_ID) {
            // The caller passes in a null shape, and a failed cast leaves it null while the search
            // goes on, so shape is set just when a node is returned.
            shape = dynamic_cast<ShapeObject*>(object);
            if (shape != nullptr)
                return node;
        }
    }
    return nullptr;
}

// The warp's settings by index from its classic block (reference 0); the
// defaults where the block or a value cannot be read.
PathFollowParams ReadPathFollowParams(Object* warp, TimeValue t, int ticksPerFrame) {
    PathFollowParams p = PathFollowParams::Defaults(ticksPerFrame);
    ReferenceTarget* target = warp->NumRefs() > 0 ? warp->GetReference(0) : nullptr;
    auto* block = target != nullptr && target->SuperClassID() == PARAMETER_BLOCK_CLASS_ID
                      ? dynamic_cast<IParamBlock*>(target)
                      : nullptr;
    if (block == nullptr)
        return p;
    Interval valid = FOREVER;
    // Two loops because each list holds pointers to a single type, and that type selects the
    // GetValue overload. The index is the parameter's place in the block and matches the number in
    // the field's name.
    for (auto [index, value] : {std::pair{0, &p.p0},
                                {5, &p.p5},
                                {8, &p.p8},
                                {9, &p.p9},
                                {10, &p.p10},
                                {12, &p.p12},
                                {14, &p.p14}})
        block->GetValue(index, t, *value, valid);
    for (auto [index, value] :
         {std::pair{1, &p.p1}, {3, &p.p3}, {4, &p.p4}, {6, &p.p6}, {7, &p.p7}})
        block->GetValue(index, t, *value, valid);
    return p;
}

void LogInfo(DWORD type, const wchar_t* text) {
    // The text is passed as an argument, not as the format, so a percent sign in a node name is
    // printed as it stands.
    LogOndrix(type, L"%s", text);
}

// The start frame's containers as the run's start captured them, each with
// the node its name is logged by.
void FillContainers(const std::vector<df::ContainerDesc>& containers,
                    const std::vector<INode*>& nodes, const df::Vec3& gravityDirection,
                    bool quiet) {
    const df::Vec3 up{-gravityDirection.x, -gravityDirection.y, -gravityDirection.z};
    // The two lists run in parallel; the second bound guards the node lookup should they differ in
    // length.
    for (size_t i = 0; i < containers.size() && i < nodes.size(); ++i) {
        const df::ContainerDesc& desc = containers[i];
        df::ContainerFillResult result;
        gActiveSolver->FillContainer(result, desc, up);
        const wchar_t* name = nodes[i]->GetName();
        wchar_t text[768];
        // No inner volume means the solver found nothing to fill. The run goes on with the next
        // container.
        if (result.innerVolume <= 0.0f) {
            std::swprintf(text, 768,
                          L"Ondrix: container \"%ls\" has no closed inner cavity (open bottom or "
                          L"holes?): nothing was filled.",
                          df::ShortText(name).c_str());
            LogInfo(SYSLOG_WARN, text);
            continue;
        }
        // Both percentages come from fractions: a fill of 0.8 is logged as 80%.
        std::swprintf(text, 768,
                      L"Ondrix: container \"%ls\" filled at %.0f%% of %.0f%% requested: %zu "
                      L"particles (inner volume %.1f units^3)%ls.",
                      df::ShortText(name).c_str(), result.filledFraction * 100.0, desc.fill * 100.0,
                      static_cast<size_t>(result.particles), result.innerVolume,
                      result.limitReached ? L" - particle limit reached" : L"");
        LogInfo(result.limitReached ? SYSLOG_WARN : SYSLOG_INFO, text);
        // Reaching the limit is logged in either case, but the box waits for an answer and so is
        // left out in quiet mode.
        if (result.limitReached && !quiet) {
            std::swprintf(
                text, 768,
                L"Container \"%ls\" was filled only up to about %.0f%% of its volume (requested "
                L"%.0f%%):\nthe simulation reached its limit of %zu million liquid particles.\n\n"
                L"To fill it completely, increase Cell Size on the simulator (fewer, larger "
                L"particles),\nor lower the Fill %% or the size of the container.\n\nThe "
                L"simulation continues with the liquid filled so far.",
                df::ShortText(name).c_str(), result.filledFraction * 100.0, desc.fill * 100.0,
                size_t{8});
            MessageBoxW(GetCOREInterface()->GetMAXHWnd(), text, L"Ondrix - Container fill",
                        MB_OK | MB_ICONWARNING);
        }
    }
}

// Whether an ocean node is set, and how many whole cells the domain moved this frame. The shifts
// stay 0 on the start frame and without a boat to follow.
struct OceanCapture {
    bool linked = false;
    int shiftX = 0;
    int shiftY = 0;
};

// Ocean follow: the domain moves with the boat in whole cells in x and y.
OceanCapture FollowOcean(QKSimSession& s, INode* ocean, TimeValue t, int f, Matrix3& domain) {
    OceanCapture capture;
    const Point3 translation = domain.GetTrans();
    // Without an ocean the domain keeps the node's own position.
    if (ocean == nullptr) {
        if (f == s.startFrame)
            s.following = false;
        return capture;
    }
    capture.linked = true;
    INode* boat = GetOceanBoatNode(ocean, t);
    if (f == s.startFrame) {
        // The start frame must come first: it sets the origin, the followed position and the
        // boat's offset that later frames build on.
        s.originX = s.followX = translation.x;
        s.originY = s.followY = translation.y;
        s.following = boat != nullptr;
        if (boat != nullptr) {
            const Point3 b = boat->GetObjectTM(t).GetTrans();
            s.offsetX = s.originX - b.x;
            s.offsetY = s.originY - b.y;
        }
    } else if (s.following && boat != nullptr) {
        // The lower bound keeps the divisions below from a zero cell size.
        const float c = std::max(s.runSettings.cellSize, 0.05f);
        const Point3 b = boat->GetObjectTM(t).GetTrans();
        // The shift is measured from the position followed so far, not from the last frame's boat,
        // so rounding leftovers do not add up. With cells of 2, an offset of -10 and followX at 0,
        // a boat at 13.1 gives 3.1 / 2 = 1.55, so 2 cells, and followX becomes 4. A boat at 14 in
        // the next frame then gives 0.
        capture.shiftX = static_cast<int>(std::lroundf((b.x + s.offsetX - s.followX) / c));
        capture.shiftY = static_cast<int>(std::lroundf((b.y + s.offsetY - s.followY) / c));
        s.followX += capture.shiftX * c;
        s.followY += capture.shiftY * c;
    }
    // With an ocean linked, x and y come from the session even when there is no boat, so the
    // node's own animation in x and y has no effect. Its height still does.
    domain.SetTrans(Point3(s.followX, s.followY, translation.z));
    return capture;
}

void DisableOceanCoupling(df::LiquidSolver& solver) {
    // Replaces the coupling that the frame before set in the solver.
    solver.SetOceanCoupling(df::OceanCoupling{});
}

// The ocean coupling of the frame; false when the user refused the first
// fill. `floor` is the substep floor of the frame.
bool CoupleOcean(QKSimSession& s, INode* ocean, const OceanCapture& follow, TimeValue t, int f,
                 const Matrix3& domain, const std::vector<df::ColliderTri>& colliders, bool quiet,
                 int& floor) {
    // Set first, so the early returns below leave no floor on the substeps.
    floor = 0;
    df::LiquidSolver& solver = *gActiveSolver;
    df::OceanSpectrumParams params;
    float phase = 0.0f, oceanZ = 0.0f, metresPerUnit = 0.01f;
    // A missing ocean or unreadable parameters do not stop the run: the frame goes on uncoupled.
    if (!follow.linked ||
        !GetOceanSimulationParams(ocean, t, params, phase, oceanZ, metresPerUnit)) {
        DisableOceanCoupling(solver);
        return true;
    }
    // The spectrum is created on first use and kept in the session for the later frames.
    if (s.spectrum == nullptr)
        s.spectrum = std::make_unique<df::OceanSpectrum>();
    if (!s.spectrum->Evaluate(params, phase, f == s.startFrame)) {
        DisableOceanCoupling(solver);
        return true;
    }
    const Point3 at = domain.GetTrans();
    // Water height above the domain's origin: an ocean at 50 over a domain at 20 gives 30.
    const float level = oceanZ - at.z;
    if (f == s.startFrame) {
        const double c = std::max(s.runSettings.cellSize, 0.05f);
        const double h = c / 2.0;
        // The filled depth is at most 6 cells, and no more than the water standing inside the
        // domain; a level below the domain's floor gives 0.
        const double depth =
            std::min(6.0 * c, std::max(0.0, std::min<double>(level, s.runSettings.sizeZ)));
        // Particles sit half a cell apart, 8 to a cell. A 400 x 400 domain with cells of 1 and
        // water 30 deep fills 6 units: 12 x 800 x 800 = 7.68 million, which is above the limit and
        // asks the user.
        const double estimate = (depth / h) * (s.runSettings.sizeY / h) * (s.runSettings.sizeX / h);
        if (estimate > 6000000.0 && !quiet) {
            // The estimate solved for the cell size: 6 cells of depth at 8 particles each make 48
            // x sizeX x sizeY / c² particles, set to 4 million. The 400 x 400 domain gives the
            // root of 1.92, about 1.4.
            const double recommended =
                std::sqrt(double(s.runSettings.sizeY) * s.runSettings.sizeX * 8.0 * 6.0 / 4e6);
            wchar_t text[768];
            std::swprintf(text, 768,
                          L"High ocean particle count: estimated %.1f million particles (Cell "
                          L"Size = %.2f, Narrow-Band %d cells).\nRecommended Cell Size for ~4M "
                          L"particles: %.1f.\n\nDo you want to continue anyway?",
                          estimate / 1e6, c, 6, recommended);
            if (MessageBoxW(GetCOREInterface()->GetMAXHWnd(), text,
                            L"Ondrix - Ocean Particle Count", MB_YESNO | MB_ICONWARNING) != IDYES) {
                // The stop request makes PrepareFrameInputs turn down later calls too, not just
                // this frame.
                s.stopRequested = true;
                return false;
            }
        }
        // The 6 is the band depth in cells. The estimate, the recommended size and both texts
        // repeat it, so they must change together.
        const uint64_t n = solver.FillOcean(*s.spectrum, at.x, at.y, level, 6, &colliders);
        wchar_t text[256];
        std::swprintf(text, 256,
                      L"Ondrix: ocean \"%ls\" filled simulator (Narrow-Band %d cells) with %zu "
                      L"particles.",
                      df::ShortText(ocean->GetName()).c_str(), 6, static_cast<size_t>(n));
        LogInfo(SYSLOG_INFO, text);
    }
    df::OceanCoupling coupling;
    coupling.enabled = true;
    coupling.view = s.spectrum->GetGPUView(metresPerUnit);
    coupling.level = level;
    coupling.originX = at.x;
    coupling.originY = at.y;
    coupling.bandCells = 8;
    // The shift is this frame's move in cells, while the scroll below is the whole distance since
    // the start frame in units.
    coupling.shiftX = follow.shiftX;
    coupling.shiftY = follow.shiftY;
    coupling.scrollX = s.followX - s.originX;
    coupling.scrollY = s.followY - s.originY;
    // Depends on the frame number alone, so neighbouring frames differ and the same frame gets the
    // same seed in another run.
    coupling.seed = uint32_t(f + 1337);
    solver.SetOceanCoupling(coupling);
    floor = OceanSubstepFloor(colliders, s.runSettings.frameRate, s.runSettings.cellSize);
    return true;
}

}  // namespace

PathFollowParams PathFollowParams::Defaults(int ticksPerFrame) {
    PathFollowParams p;
    // Both are times in ticks, 100 frames long: 16000 at 160 ticks per frame.
    p.p10 = p.p12 = 100 * ticksPerFrame;
    return p;
}

void CapturePathFollow(Object* warp, TimeValue t, int ticksPerFrame, const Matrix3& worldToDomain,
                       std::vector<df::PathFollowDesc>& descriptors,
                       std::vector<df::PathFollowSeg>& segments) {
    ShapeObject* shape = nullptr;
    INode* path = warp != nullptr ? PathNodeOf(warp, t, shape) : nullptr;
    if (path == nullptr)
        return;
    const PathFollowParams p = ReadPathFollowParams(warp, t, ticksPerFrame);
    // Outside its time range, both ends included, the warp adds neither a descriptor nor segments.
    if (t < p.p9 || t > p.p12)
        return;
    PolyShape lines;
    // 32 steps between knots, and no optimising away of the steps on straight stretches.
    shape->MakePolyShape(t, lines, 32, FALSE);
    if (lines.NumLines() == 0 || lines.lines[0].NumPts() < 2)
        return;
    // Only the shape's first line is followed; further splines are ignored.
    const PolyLine& line = lines.lines[0];
    const Matrix3 m = path->GetObjectTM(t) * worldToDomain;
    std::vector<Point3> points;
    points.reserve(line.pts.size());
    for (const PolyPt& point : line.pts)
        points.push_back(point.p * m);
    AppendPathFollow(points, line.IsClosed() != FALSE, p, descriptors, segments);
}

void AppendPathFollow(const std::vector<Point3>& points, bool closed, const PathFollowParams& p,
                      std::vector<df::PathFollowDesc>& descriptors,
                      std::vector<df::PathFollowSeg>& segments) {
    if (points.size() < 2)
        return;
    // A copy, because a closed path gets its first point again at the end, which makes the last
    // segment lead back to the start. A closed square of 4 points becomes 5 points and 4 segments.
    std::vector<Point3> line = points;
    if (closed)
        line.push_back(points.front());
    df::PathFollowDesc desc;
    // All paths share one segment array, so the start index has to be read before this path's
    // segments are added.
    desc.firstSeg = static_cast<int32_t>(segments.size());
    desc.segCount = static_cast<int32_t>(line.size() - 1);
    float total = 0.0f;
    for (size_t i = 0; i + 1 < line.size(); ++i) {
        const Point3 d = line[i + 1] - line[i];
        const float length = Length(d);
        total += length;
        // A zero-length segment is kept, with +z as its direction, because segCount already counts
        // it.
        df::Vec3 dir = length > 1e-6f ? ToVec3(d / length) : df::Vec3{0.0f, 0.0f, 1.0f};
        // Reversing turns the directions only; the segments keep their order and end points, and
        // the descriptor carries the flag as well.
        if (p.p5 == 1)
            dir = {-dir.x, -dir.y, -dir.z};
        segments.push_back(df::PathFollowSeg{ToVec3(line[i]), ToVec3(line[i + 1]), dir});
    }
    // There are 4800 ticks in a second. A time of zero or less counts as 2 seconds.
    const float travelSeconds = p.p10 > 0 ? p.p10 / 4800.0f : 2.0f;
    desc.range = std::max(p.p1, 1.0f);
    // Speed is path length over travel time, at least 20. 300 units in 16000 ticks (3.33 s) give
    // 90 units per second; 30 units would give 9 and are raised to 20.
    desc.speed = std::max(20.0f, total / std::max(0.1f, travelSeconds));
    desc.speedBoostPct = p.p3;
    desc.speedBoostVarPct = p.p4;
    desc.swirl = p.p6;
    desc.swirlVarPct = p.p7;
    desc.swirlMode = p.p8;
    desc.rangeLimited = p.p0 == 0;
    desc.strongFollow = p.p14 != 0;
    desc.closed = closed;
    desc.reversed = p.p5 == 1;
    descriptors.push_back(desc);
}

// The functor takes domain-space positions and velocities and returns the summed force in domain
// space. It holds references to the matrices, the field list and the lock, so these must outlive
// it, and the fields must not be released while it can still be called.
df::ForceFunctor EvalForceFields(TimeValue t, const Matrix3& domainTransform,
                                 const Matrix3& worldToDomain,
                                 const std::vector<ForceField*>& fields, std::mutex& lock) {
    return [t, &domainTransform, &worldToDomain, &fields, &lock](
               const df::Vec3& position, const df::Vec3& velocity, int index) {
        const Point3 worldPosition = ToPoint3(position) * domainTransform;
        // Force fields work in units per tick: 4800 units per second become 1.
        const Point3 worldVelocity =
            VectorTransform(domainTransform, ToPoint3(velocity)) * (1.0f / 4800.0f);
        Point3 sum(0.0f, 0.0f, 0.0f);
        {
            // Held over the whole sum, so calls from different threads reach the force fields one
            // at a time.
            std::lock_guard guard(lock);
            for (ForceField* field : fields) {
                const Point3 force = field->Force(t, worldPosition, worldVelocity, index);
                // One NaN or infinite force would spoil the whole sum, so it is left out and the
                // other fields still count.
                if (Finite(force))
                    sum += force;
            }
        }
        // Back from units per tick² to units per second²: 4800 x 4800 = 23040000.
        return ToVec3(VectorTransform(worldToDomain, sum) * 23040000.0f);
    };
}

void BuildForceGrid(df::LiquidSolver& solver, const df::ForceFunctor& functor, float frameRate) {
    if (!functor) {
        // An empty grid replaces the last frame's, whose forces would otherwise stay in the
        // solver.
        solver.SetForceField(df::ForceFieldGrid{});
        return;
    }
    df::ForceFieldGrid grid;
    std::vector<df::Vec3> nodeVelocities;
    solver.MakeForceFieldGrid(grid, nodeVelocities);
    // n runs with x fastest, then y, then z: n = i + nx * (j + ny * k). Both nodeVelocities and
    // the grid's values are indexed by it, so the loop order must not change.
    int n = 0;
    for (int k = 0; k < grid.nz; ++k)
        for (int j = 0; j < grid.ny; ++j)
            for (int i = 0; i < grid.nx; ++i, ++n) {
                const df::Vec3 at{grid.origin.x + i * grid.cell, grid.origin.y + j * grid.cell,
                                  grid.origin.z + k * grid.cell};
                grid.values[n] = functor(at, nodeVelocities[n], n);
            }
    // The grid is moved away here and must not be read afterwards.
    solver.SetForceField(std::move(grid));
    // The time passed is that of one frame; a rate below 1 counts as 1.
    solver.ApplyForceFields(1.0f / std::max(frameRate, 1.0f), functor, false);
}

// The number of substeps that keeps the fastest collider triangle within 0.85 of a cell per
// substep, at most 24.
int OceanSubstepFloor(const std::vector<df::ColliderTri>& colliders, float frameRate,
                      float cellSize) {
    float m = 0.0f;
    for (const df::ColliderTri& tri : colliders) {
        const df::Vec3& v = tri.velocity;
        // Squared speeds are compared, so one square root at the end is enough.
        m = std::max(m, v.x * v.x + v.y * v.y + v.z * v.z);
    }
    // 1e-4 is the square of 0.01: colliders at or below 0.01 units per second ask for no floor, as
    // does an empty list.
    if (m <= 1e-4f)
        return 0;
    const double perSubstep = 0.85 * std::max(cellSize, 0.05f);
    // 100 units per second at 25 frames per second with cells of 1 move 4 cells a frame: 4 / 0.85
    // = 4.7, so 5 substeps. At 1000 the quotient is 47 and the cap of 24 holds.
    const double cells = std::sqrt(double(m)) * (1.0 / std::max(frameRate, 1.0f)) / perSubstep;
    // A hair of slack keeps exact quotients such as 500 x 0.04 / 0.85 from
    // rounding up through float noise.
    return static_cast<int>(std::min(24.0, std::ceil(cells - 1e-6)));
}

void BuildContainerGeometry(INode* node, TimeValue t, const Matrix3& worldToDomain, View& view,
                            std::vector<df::SourceTri>& triangles) {
    // MeshTriangles appends, so a reused list is emptied first; a null node leaves it empty.
    triangles.clear();
    if (node != nullptr)
        MeshTriangles(node, t, worldToDomain, view, triangles);
}

RunStartCapture CaptureRunStart(INode* simulatorNode, IParamBlock2* simulatorBlock, int startFrame,
                                int endFrame) {
    RunStartCapture capture;
    if (simulatorNode == nullptr || simulatorBlock == nullptr)
        return capture;
    const int ticksPerFrame = GetTicksPerFrame();
    const TimeValue t = startFrame * ticksPerFrame;
    const Matrix3 worldToDomain = Inverse(simulatorNode->GetObjectTM(t));
    std::vector<ContainerEntry> entries;
    std::vector<uint64_t> colours;
    GatherContainers(simulatorBlock, t, entries, &colours);
    capture.run.containers.resize(entries.size());
    LocalNullView view;
    for (size_t i = 0; i < entries.size(); ++i) {
        df::ContainerDesc& desc = capture.run.containers[i];
        desc.fill = entries[i].fill;
        // The colours come as a separate list; a container beyond its end keeps the descriptor's
        // default colour and id.
        if (i < colours.size()) {
            desc.r = SourceColorChannel(colours[i], 0);
            desc.g = SourceColorChannel(colours[i], 1);
            desc.b = SourceColorChannel(colours[i], 2);
            desc.liquidId = SourceColorChannel(colours[i], 3);
        }
        BuildContainerGeometry(entries[i].meshNode, t, worldToDomain, view, desc.triangles);
        // Pushed once per container, so FillContainers can find the node by the same index.
        capture.containerNodes.push_back(entries[i].meshNode);
    }
    capture.run.ocean = simulatorBlock->GetINode(kSimOceanNode, t) != nullptr;

    // The sources over the range, each looked-at frame standing for the time
    // it and the frames up to the next one simulate (the simulator's speed
    // stretches or shrinks it); at most 256 frames of a longer range.
    constexpr int kMostFramesLookedAt = 256;
    const int frames = std::max(1, endFrame - startFrame + 1);
    // Rounded up, so the number of looked-at frames stays within the limit: 256 frames give step
    // 1, 257 give step 2 and 129 looks, 1000 give step 4 and 250 looks.
    const int step = (frames + kMostFramesLookedAt - 1) / kMostFramesLookedAt;
    for (int f = startFrame; f <= endFrame; f += step) {
        const TimeValue at = f * ticksPerFrame;
        df::CapturedFrame frame;
        // The last look covers only what is left. For frames 0 to 1001 the step is 4, so at 25
        // frames per second and speed 1 a look stands for 0.16 s, but the one at frame 1000 for 2
        // frames, 0.08 s.
        frame.seconds = SimSpeedFactor(simulatorBlock, at) / std::max(double(GetFrameRate()), 1.0) *
                        double(std::min(step, endFrame - f + 1));
        // No previous time is passed, just as PrepareFrameInputs does on the start frame, which
        // lets that frame take over the first entry's sources.
        CaptureSources(simulatorBlock, at, nullptr,
                       f == startFrame ? worldToDomain : Inverse(simulatorNode->GetObjectTM(at)),
                       frame.sources);
        capture.run.frames.push_back(std::move(frame));
    }
    return capture;
}

// Captures frame f and hands it to the worker; true once it is handed over. The start frame also
// fills the containers and the ocean.
bool PrepareFrameInputs(int f) {
    QKSimSession& s = SimSession();
    Interface* ip = GetCOREInterface();
    // A frame still outstanding means that the worker may be reading the session's inputs, so they
    // must not be overwritten yet.
    if (!s.active || s.stopRequested || s.paused || ip == nullptr || s.node == nullptr ||
        s.block == nullptr || gActiveSolver == nullptr || s.frameOutstanding)
        return false;
    const bool quiet = ip->GetQuietMode(TRUE);
    const TimeValue t = f * s.ticksPerFrame;
    Matrix3 domain = s.node->GetObjectTM(t);
    // Speed stretches the time a frame covers: 25 frames per second at speed 2 become 12.5, so
    // each frame simulates 0.08 s instead of 0.04 s.
    s.runSettings.frameRate = GetFrameRate() / SimSpeedFactor(s.block, t);

    INode* ocean = s.block->GetINode(kSimOceanNode, t);
    // Must come before the inverse below, because it moves the domain and everything captured
    // afterwards is expressed in the moved domain.
    const OceanCapture follow = FollowOcean(s, ocean, t, f, domain);
    const Matrix3 worldToDomain = Inverse(domain);
    // World down seen from the domain, so a tilted simulator still has its liquid fall straight
    // down in the scene. Scale is removed by the normalising.
    Point3 down = VectorTransform(worldToDomain, Point3(0.0f, 0.0f, -1.0f));
    const float downLength = Length(down);
    const df::Vec3 gravityDirection =
        downLength > 1e-6f ? ToVec3(down / downLength) : df::Vec3{0.0f, 0.0f, -1.0f};

    std::vector<df::EmitterDesc> emitters;
    if (f == s.startFrame && !s.startCapture.run.frames.empty()) {
        // The run's start read them for its estimate.
        emitters = std::move(s.startCapture.run.frames.front().sources);
    } else {
        const TimeValue previous = t - s.ticksPerFrame;
        CaptureSources(s.block, t, f > s.startFrame ? &previous : nullptr, worldToDomain, emitters);
    }

    // Asking also clears the request, so it has to be dealt with here.
    if (TakeRunPendingFrameRequest(s.node)) {
        const TimeValue before = (f - 1) * s.ticksPerFrame;
        // The slider only moves back, to the frame before this one; the session then notes where
        // it really ended up.
        if (ip->GetTime() > before) {
            ip->SetTime(before, FALSE);
            s.sliderTime = ip->GetTime();
        }
        ResetRunLiquidForces(s.node);
        // Said a bounded number of times: a particle system that keeps
        // running ahead would otherwise fill the log.
        static int told = 0;
        if (told < 20) {
            ++told;
            LogOndrix(SYSLOG_INFO,
                      L"Ondrix: tyFlow was evaluated ahead of the liquid; reset it at frame %d.",
                      f);
        }
    }

    std::vector<df::ColliderTri> colliders;
    {
        const auto start = std::chrono::steady_clock::now();
        LocalNullView view;
        GatherColliders(ip, s.node, s.block, t, s.ticksPerFrame, domain, worldToDomain,
                        s.runSettings, view, colliders, &s.captureCaches);
        s.collidersMs +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
    }

    std::vector<df::PathFollowDesc> pathDescs;
    std::vector<df::PathFollowSeg> pathSegs;
    std::vector<ForceField*> fields;
    CaptureForces(s, t, worldToDomain, fields, pathDescs, pathSegs);
    // Path Follow warps do not count here: they travel as descriptors and segments, not through
    // the grid.
    if (fields.empty()) {
        BuildForceGrid(*gActiveSolver, df::ForceFunctor(), s.runSettings.frameRate);
    } else {
        std::mutex fieldLock;
        BuildForceGrid(*gActiveSolver, EvalForceFields(t, domain, worldToDomain, fields, fieldLock),
                       s.runSettings.frameRate);
        // Released only now, since BuildForceGrid calls the fields both for the grid and in
        // ApplyForceFields.
        for (ForceField* field : fields)
            field->DeleteThis();
    }

    if (f == s.startFrame) {
        FillContainers(s.startCapture.run.containers, s.startCapture.containerNodes,
                       gravityDirection, quiet);
        // Frees the captured triangles, which later frames do not use.
        s.startCapture = RunStartCapture();
    }

    int floor = 0;
    // A refusal returns before frameOutstanding and ready are set, so the worker gets nothing of
    // this frame.
    if (!CoupleOcean(s, ocean, follow, t, f, domain, colliders, quiet, floor))
        return false;

    // Hand-off: nothing is left that can refuse the run.
    s.frameHandedOver = true;
    s.inputFrame = f;
    s.emitters = std::move(emitters);
    s.colliders = std::move(colliders);
    s.pathDescs = std::move(pathDescs);
    s.pathSegs = std::move(pathSegs);
    s.gravityDirection = gravityDirection;
    s.frameSettings = ReadSimSettings(s.block, t);
    // An ocean overrides the user's walls: sides and bottom are closed and the top is open, even
    // if the coupling was turned off for this frame.
    if (ocean != nullptr) {
        s.frameSettings.closedX = s.frameSettings.closedY = s.frameSettings.closedBottom = true;
        s.frameSettings.closedTop = false;
    }
    // The floor can only raise the user's substeps: 3 with a floor of 5 gives 5, 8 stays 8.
    s.frameSettings.substeps = std::max(s.frameSettings.substeps, floor);
    s.viewportUpdateMode = s.block->GetInt(kSimVpUpdate, t);
    s.inputCachePath = CacheFramePath(s.node, s.block, f);
    s.frameOutstanding = true;
    {
        // The inputs above are written before this lock, so a worker that takes the mutex and sees
        // ready also sees them. Changing the flags under it keeps a waiter from missing them
        // between its check and its wait.
        std::lock_guard lock(s.handOffMutex);
        s.busy = true;
        s.ready = true;
    }
    // Notified after the lock is released, so the woken thread does not run straight into a held
    // mutex.
    s.handOffChanged.notify_one();
    return true;
}
