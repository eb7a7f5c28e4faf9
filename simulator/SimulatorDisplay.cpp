// The simulator's geometry: which frame it shows at a time, where that frame
// comes from (the running simulation or the cache file), the post-processing
// it gets, the host mesh built from it and the copies handed to the host and
// to renderers other than the one that reads the cache itself.

#include <algorithm>
#include <memory>

#include "simulator/CacheNaming.h"
#include "simulator/DomainWallsAt.h"
#include "simulator/LiquidSimulatorParts.h"
#include "simulator/LiquidViewportMesh.h"
#include "simulator/PluginFilePath.h"
#include "simulator/RenderServices.h"
#include "simulator/SimDomainTriObject.h"
#include "simulator/SimulationRun.h"
#include "surface/CacheFile.h"
#include "surface/WallSnap.h"

namespace {

constexpr int kNoShownFrame = -999999;

// The host is rendering in a way its notifications and the interactive
// render check do not report.
bool HostRendering() {
    Interface7* ip = GetCOREInterface7();
    return ip != nullptr && ip->IsRendering() != FALSE;
}

// The frame to show at t; a time between frames, or any time while
// rendering, lets PlaybackCacheFrame choose.
int FrameToShow(TimeValue t, bool full, PlaybackFrameState& choice) {
    const int tpf = GetTicksPerFrame();
    if (tpf <= 0)
        return 0;
    if (full || t % tpf != 0) {
        int chosen = 0;
        if (PlaybackCacheFrame(t, tpf, chosen, choice))
            return chosen;
    }
    return df::TicksToFrame(t, tpf);
}

// The sub-frame offset in seconds that moves vertices from `frame` to t.
float MotionSeconds(IParamBlock2* block, TimeValue t, int frame) {
    const int tpf = GetTicksPerFrame();
    const float dt =
        tpf < 1 ? 0.0f : static_cast<float>(t - static_cast<double>(frame) * tpf) / tpf;
    const float secondsPerFrame = tpf < 1 ? 1.0f / 30.0f : tpf / 4800.0f;
    const float scale = MotionBlurScale(block, t);
    return dt != 0.0f && scale != 0.0f ? dt * scale * secondsPerFrame : 0.0f;
}

void Smooth(df::FrameData& frame, int level, int passes, bool ocean) {
    const int tpf = GetTicksPerFrame();
    const float framesPerSecond =
        tpf > 0 ? static_cast<float>(TIME_TICKSPERSEC) / tpf : df::kDefaultFramesPerSecond;
    if (level > 0 || passes > 0)
        df::SmoothLiquidMesh(frame, level, false, passes, ocean, framesPerSecond);
}

// The domain's eight corners and no face: nothing of it is drawn as a mesh,
// but it gives the object its bounding box.
void BuildDomainCornerMesh(QKLiquidSimulator& sim, TimeValue t) {
    const BoxCorners box = DomainBox(sim.pblock2, t);
    Mesh& mesh = sim.mesh;
    mesh.setNumVerts(8);
    mesh.setNumFaces(0);
    for (int i = 0; i < 8; ++i)
        mesh.setVert(i, box.corner[i]);
    SwitchOffLiquidMaps(mesh, true, true);
    mesh.InvalidateGeomCache();
    mesh.InvalidateTopologyCache();
}

// What the display frame is loaded for.
struct FrameRequest {
    INode* node;
    IParamBlock2* block;
    TimeValue t;
    int frame;
    int level;
    int passes;
    bool ocean;
    bool particles;
    bool whitewater;
    const std::wstring& path;
};

// Replaces the display frame with the live frame, else the cache file, both
// smoothed and snapped to the closed walls. A frame that cannot be had
// empties the display outside a run; during a run the last good frame stays
// on screen, so the viewport does not flash empty between frames.
void LoadDisplayFrame(QKLiquidSimulator& sim, const FrameRequest& r) {
    df::FrameData& shown = sim.display.displayFrame;
    std::shared_ptr<df::FrameData> live;
    if (GetLiveFrame(r.node, r.frame, live)) {
        shown.vertices = live->vertices;
        shown.indices = live->indices;
        shown.vertexVelocities = live->vertexVelocities;
        shown.vertexColours = live->vertexColours;
        shown.colourWeights = live->colourWeights;
        // Normals of an earlier frame would not fit these vertices.
        shown.normals.clear();
        if (r.particles)
            shown.particlePositions = live->particlePositions;
        if (r.whitewater)
            shown.whitewater = live->whitewater;
        live.reset();
        Smooth(shown, r.level, r.passes, r.ocean);
        df::SnapMeshToClosedWalls(shown, DomainWallsAt(r.block, r.t));
    } else {
        df::FrameData read;
        if (r.path.empty() || !df::ReadCacheFrame(FileSystemPath(r.path), read,
                                                  !r.particles && !r.whitewater, false)) {
            if (!isSimulating()) {
                shown = df::FrameData{};
                ++sim.display.displayRevision;
                sim.shownFrame = kNoShownFrame, sim.smoothingKey = 0, sim.shownPath.clear();
            }
            return;
        }
        Smooth(read, r.level, r.passes, r.ocean);
        df::SnapMeshToClosedWalls(read, DomainWallsAt(r.block, r.t));
        shown = std::move(read);
    }
    ++sim.display.displayRevision;
    sim.shownFrame = r.frame;
    sim.smoothingKey = r.level + 16 * r.passes;
    sim.shownPath = r.path;
}

}  // namespace

bool QKLiquidSimulator::InRenderState() {
    return renderMeshInProgress || renderDepth > 0 || IsPlaybackOrRendering() || HostRendering();
}

void QKLiquidSimulator::BuildMesh(TimeValue t) {
    ivalid = Interval(t, t);
    meshBuilt = false;
    IParamBlock2* block = pblock2;
    const bool full = InRenderState();
    const bool show = full || block == nullptr || block->GetInt(kSimShowMesh, t) != 0;
    const bool particles = block != nullptr && block->GetInt(kSimShowParticles, t) != 0;
    const bool whitewater = block == nullptr || block->GetInt(kSimShowWhitewater, t) != 0;
    builtInRenderState = full;
    decimatedShown = false;

    INode* node = FindSimulatorNode(this);
    if (node == nullptr || block == nullptr) {
        BuildDomainCornerMesh(*this, t);
        return;
    }

    const int frame = FrameToShow(t, full, frameChoice);
    const int level = std::max(block->GetInt(kSimSmoothMesh, t), 0);
    const int passes = df::LevelingPasses(block->GetFloat(kSimViscosity, t));
    const int key = level + 16 * passes;
    const bool ocean = block->GetINode(kSimOceanNode, t) != nullptr;
    const std::wstring path = CacheFramePath(node, block, frame);

    if (frame != shownFrame || key != smoothingKey || path != shownPath)
        LoadDisplayFrame(
            *this, {node, block, t, frame, level, passes, ocean, particles, whitewater, path});

    const df::FrameData& src =
        df::SelectDisplayMesh(display, block->GetFloat(kSimViewportDetail, t), full);
    decimatedShown = &src != &display.displayFrame;
    if (!show || src.vertices.empty() || src.indices.empty() ||
        (frame != shownFrame && !isSimulating())) {
        BuildDomainCornerMesh(*this, t);
        return;
    }
    const float motion = MotionSeconds(block, t, frame);
    if (!BuildLiquidViewportMesh(mesh, src, motion, SimulatorLiquidColors(node, t))) {
        BuildDomainCornerMesh(*this, t);
        return;
    }
    meshBuilt = true;
}

bool QKLiquidSimulator::IsDisplayDetailStale(TimeValue t) {
    if (pblock2 == nullptr)
        return false;
    const bool render = InRenderState();
    if (decimatedShown && render)
        return true;
    return builtInRenderState && !render && pblock2->GetFloat(kSimViewportDetail, t) < 99.5f;
}

Mesh* QKLiquidSimulator::GetRenderMesh(TimeValue t, INode*, View&, BOOL& needDelete) {
    renderMeshInProgress = true;
    BuildMesh(t);
    renderMeshInProgress = false;
    renderMeshIndex = renderMeshIndex == 0 ? 1 : 0;
    Mesh& out = renderMeshes[renderMeshIndex];
    out = mesh;
    out.InvalidateTopologyCache();
    out.InvalidateGeomCache();
    needDelete = FALSE;
    return &out;
}

ObjectState QKLiquidSimulator::Eval(TimeValue t) {
    if (!ivalid.InInterval(t) || IsRenderFrameStale(shownFrame) || IsDisplayDetailStale(t))
        BuildMesh(t);
    Interface* ip = GetCOREInterface();
    const int tpf = GetTicksPerFrame();
    const bool other =
        IsPlaybackOrRendering() || (ip != nullptr && t != ip->GetTime()) || HostRendering();
    const bool sub =
        tpf > 0 &&
        (t % tpf != 0 || (other && shownFrame >= 0 && t != static_cast<double>(tpf) * shownFrame));
    if (!meshBuilt || !(sub || other))
        return SimpleObject2::Eval(t);
    // Each evaluation away from the slider keeps its own copy, so motion-blur
    // samples and other views do not see the mesh rebuilt under them.
    ringIndex = (ringIndex + 1) % 8;
    if (evaluationRing[ringIndex] == nullptr)
        evaluationRing[ringIndex] = CreateNewTriObject();
    auto* ring = static_cast<TriObject*>(evaluationRing[ringIndex]);
    ring->mesh = mesh;
    ring->UpdateValidity(TOPO_CHAN_NUM, Interval(t, t));
    ring->UpdateValidity(GEOM_CHAN_NUM, Interval(t, t));
    return ObjectState(ring);
}

Object* QKLiquidSimulator::ConvertToType(TimeValue t, Class_ID obtype) {
    if (obtype == triObjectClassID || obtype == defObjectClassID || obtype == mapObjectClassID) {
        if (IsDisplayDetailStale(t))
            ivalid = NEVER;
        UpdateMesh(t);
        auto* tri = new QKSimDomainTriObject();
        tri->mesh = mesh;
        if (pblock2 != nullptr) {
            tri->hx = pblock2->GetFloat(kSimSizeX, t) * 0.5f;
            tri->hy = pblock2->GetFloat(kSimSizeY, t) * 0.5f;
            tri->Z = pblock2->GetFloat(kSimSizeZ, t);
        }
        tri->UpdateValidity(TOPO_CHAN_NUM, Interval(t, t));
        tri->UpdateValidity(GEOM_CHAN_NUM, Interval(t, t));
        return tri;
    }
    Object* converted = SimpleObject2::ConvertToType(t, obtype);
    if (converted != nullptr && converted != this && converted->ClassID() == triObjectClassID) {
        auto* tri = static_cast<TriObject*>(converted);
        tri->UpdateValidity(TOPO_CHAN_NUM, Interval(t, t));
        tri->UpdateValidity(GEOM_CHAN_NUM, Interval(t, t));
    }
    return converted;
}

Interval QKLiquidSimulator::ChannelValidity(TimeValue t, int channel) {
    if (channel == TOPO_CHAN_NUM || channel == GEOM_CHAN_NUM)
        return Interval(t, t);
    return SimpleObject2::ChannelValidity(t, channel);
}

Interval QKLiquidSimulator::ObjectValidity(TimeValue t) {
    return Interval(t, t);
}

void QKLiquidSimulator::ExtendBoxByDomain(TimeValue t, const Matrix3* tm, Box3& box) {
    if (pblock2 == nullptr)
        return;
    const BoxCorners corners = DomainBox(pblock2, t);
    for (const Point3& corner : corners.corner)
        box += tm != nullptr ? corner * *tm : corner;
}

void QKLiquidSimulator::GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) {
    SimpleObject2::GetLocalBoundBox(t, inode, vpt, box);
    ExtendBoxByDomain(t, nullptr, box);
}

void QKLiquidSimulator::GetWorldBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) {
    SimpleObject2::GetWorldBoundBox(t, inode, vpt, box);
    if (inode != nullptr) {
        const Matrix3 tm = inode->GetObjectTM(t);
        ExtendBoxByDomain(t, &tm, box);
    }
}

void QKLiquidSimulator::GetDeformBBox(TimeValue t, Box3& box, Matrix3* tm, BOOL useSel) {
    SimpleObject2::GetDeformBBox(t, box, tm, useSel);
    ExtendBoxByDomain(t, tm, box);
}
