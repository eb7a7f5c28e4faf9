// What the viewport draws of a simulator: its liquid mesh, the domain box, a
// cube of one cell at the domain's corner and, on request, the liquid and
// whitewater particles of the shown frame; and the hit test of mesh and box.

#include <algorithm>
#include <memory>

#include "simulator/BoxEdges.h"
#include "simulator/CacheNaming.h"
#include "simulator/LiquidSimulatorParts.h"
#include "simulator/PluginFilePath.h"
#include "simulator/SimDomainTriObject.h"
#include "simulator/SimulationRun.h"
#include "surface/CacheFile.h"

namespace {

// Draws a simulator's extras over its mesh and answers clicks on it. Display and HitTest both
// begin with UpdateMesh and use the base class's mesh handling only when meshBuilt is set. Display
// then adds the box, the cell cube and, if either show option is on, the points. For these,
// LoadDisplayParticles must run before DrawParticles and DrawWhitewater, as it fills
// sim.display.displayFrame from a live frame or the cache file. The mesh sits in the same frame
// data, so shownFrame, shownPath and smoothingKey have to stay in step with what it holds.
constexpr int kNoShownFrame = -999999;
constexpr size_t kMostParticlesDrawn = 30000;
constexpr size_t kMostWhitewaterDrawn = 25000;

Point3 ToPoint(const df::Vec3& v) {
    return Point3(v.x, v.y, v.z);
}

void Line(GraphicsWindow* gw, Point3 a, Point3 b) {
    Point3 line[2] = {a, b};
    gw->polyline(2, line, nullptr, FALSE, nullptr);
}

void Segment(GraphicsWindow* gw, const Point3& centre, const Point3& half) {
    Point3 ends[2] = {centre - half, centre + half};
    gw->segment(ends, 1);
}

// Every n-th item so that at most `most` are drawn.
size_t Stride(size_t count, size_t most) {
    return count <= most ? 1 : count / most;
}

// The cube of one cell standing on the domain's (-x, -y) floor corner.
void DrawCellCube(GraphicsWindow* gw, float sizeX, float sizeY, float cell) {
    // A cell size below 0.05, zero included, is drawn as 0.05 so that the cube never collapses
    // into a point.
    const float c = std::max(cell, 0.05f);
    // The domain is centred on the node in x and y, so sizes 100 and 60 put this corner at (-50,
    // -30) on the floor z = 0.
    const float x0 = -sizeX * 0.5f, y0 = -sizeY * 0.5f;
    for (float z : {0.0f, c}) {
        Point3 square[5] = {
            {x0, y0, z}, {x0 + c, y0, z}, {x0 + c, y0 + c, z}, {x0, y0 + c, z}, {x0, y0, z}};
        gw->polyline(5, square, nullptr, FALSE, nullptr);
    }
    // The loop above drew the floor and top squares; the four uprights between them complete the
    // cube.
    const Point3 floor[4] = {
        {x0, y0, 0.0f}, {x0 + c, y0, 0.0f}, {x0 + c, y0 + c, 0.0f}, {x0, y0 + c, 0.0f}};
    for (const Point3& corner : floor)
        Line(gw, corner, corner + Point3(0.0f, 0.0f, c));
}

// Makes sure the display frame holds the particles and whitewater of frame f.
void LoadDisplayParticles(QKLiquidSimulator& sim, INode* node, int f, bool particles,
                          bool whitewater) {
    df::FrameData& shown = sim.display.displayFrame;
    const std::wstring path = CacheFramePath(node, sim.pblock2, f);
    // An empty list counts as not loaded, so a kind of particle that is switched on while the
    // frame stays the same is still fetched.
    if (f == sim.shownFrame && path == sim.shownPath &&
        (!particles || !shown.particlePositions.empty()) &&
        (!whitewater || !shown.whitewater.empty()))
        return;
    // Kept before shownFrame is overwritten: the test at the end needs the frame to which the held
    // mesh belonged.
    const int meshFrame = sim.shownFrame;
    std::shared_ptr<df::FrameData> live;
    bool meshTaken = false;
    // A live frame is shared, so its lists are copied, not moved, and only the requested ones. The
    // held mesh is not touched on this path.
    if (GetLiveFrame(node, f, live)) {
        if (particles)
            shown.particlePositions = live->particlePositions;
        if (whitewater)
            shown.whitewater = live->whitewater;
    } else {
        df::FrameData read;
        if (path.empty() || !df::ReadCacheFrame(FileSystemPath(path), read)) {
            // Outside a run, a missing or unreadable file marks the frame as none, so the shortcut
            // above does not take the held data for this frame on the next call. During a run the
            // marks stay as they are.
            if (!isSimulating())
                sim.shownFrame = kNoShownFrame, sim.shownPath.clear();
            return;
        }
        // Both lists are taken even if one was requested: the file is already read, and switching
        // the other on later then needs no second read.
        shown.particlePositions = std::move(read.particlePositions);
        shown.whitewater = std::move(read.whitewater);
        // The file's mesh is used only when none is held. Its arrays move together because indices
        // and per-vertex data fit only their own vertices; the old normals are dropped for the
        // same reason, and the revision is raised to record the new mesh.
        if (shown.vertices.empty()) {
            shown.vertices = std::move(read.vertices);
            shown.indices = std::move(read.indices);
            shown.vertexVelocities = std::move(read.vertexVelocities);
            shown.vertexColours = std::move(read.vertexColours);
            shown.colourWeights = read.colourWeights;
            shown.normals.clear();
            ++sim.display.displayRevision;
            meshTaken = true;
        }
    }
    sim.shownFrame = f;
    sim.shownPath = path;
    // The mesh now held is not the post-processed mesh of frame f (another
    // frame's, or the raw one from the file): the next mesh build must load
    // it again rather than take it for current.
    if (meshTaken || meshFrame != f)
        sim.smoothingKey = -1;
}

// Each particle is a small cross of an x and a z stroke. A cell of 2 gives r = 0.5, so each stroke
// is 1 unit long.
void DrawParticles(GraphicsWindow* gw, const df::FrameData& frame, float cell) {
    const std::vector<df::Vec3>& positions = frame.particlePositions;
    gw->setColor(LINE_COLOR, 0.15f, 0.7f, 1.0f);
    const float r = cell * 0.25f;
    const size_t stride = Stride(positions.size(), kMostParticlesDrawn);
    gw->startSegments();
    for (size_t i = 0; i < positions.size(); i += stride) {
        const Point3 p = ToPoint(positions[i]);
        Segment(gw, p, Point3(r, 0.0f, 0.0f));
        Segment(gw, p, Point3(0.0f, 0.0f, r));
    }
    gw->endSegments();
}

void DrawWhitewater(GraphicsWindow* gw, const df::FrameData& frame, float cell) {
    const std::vector<df::WhitewaterParticle>& records = frame.whitewater;
    // With a cell of 2, g is 0.7: a bubble is a three-axis cross 1.4 wide, foam a flat x stroke of
    // 0.84, and any other type an upright stroke of 0.98.
    const float g = cell * 0.35f;
    const size_t stride = Stride(records.size(), kMostWhitewaterDrawn);
    gw->startSegments();
    for (size_t i = 0; i < records.size(); i += stride) {
        const Point3 p = ToPoint(records[i].position);
        switch (records[i].type) {
            case df::kBubble:
                gw->setColor(LINE_COLOR, 0.2f, 0.65f, 1.0f);
                Segment(gw, p, Point3(g, 0.0f, 0.0f));
                Segment(gw, p, Point3(0.0f, g, 0.0f));
                Segment(gw, p, Point3(0.0f, 0.0f, g));
                break;
            case df::kFoam:
                gw->setColor(LINE_COLOR, 0.8f, 0.96f, 1.0f);
                Segment(gw, p, Point3(0.6f * g, 0.0f, 0.0f));
                break;
            default:
                gw->setColor(LINE_COLOR, 1.0f, 1.0f, 1.0f);
                Segment(gw, p, Point3(0.0f, 0.0f, 0.7f * g));
                break;
        }
    }
    gw->endSegments();
}

}  // namespace

// hx and hy are half sizes but z is the full height, since the box stands on the node's floor
// plane: a domain of 100 x 60 x 40 runs from (-50, -30, 0) to (50, 30, 40).
void QKLiquidSimulator::DrawDomainBox(GraphicsWindow* gw, float hx, float hy, float z) {
    DrawBoxEdges(gw, MakeBoxCorners(Point3(-hx, -hy, 0.0f), Point3(hx, hy, z)));
}

void SetDomainBoxColor(GraphicsWindow* gw, INode* node) {
    if (node->Selected())
        gw->setColor(LINE_COLOR, 1.0f, 1.0f, 1.0f);
    else
        gw->setColor(LINE_COLOR, 0.2f, 0.75f, 1.0f);
}

int QKLiquidSimulator::HitTest(TimeValue t, INode* inode, int type, int crossing, int flags,
                               IPoint2* p, ViewExp* vpt) {
    if (vpt == nullptr || !vpt->IsAlive() || inode == nullptr || pblock2 == nullptr ||
        p == nullptr || HitTestSkipsNode(inode, flags))
        return 0;
    UpdateMesh(t);
    const int hit = meshBuilt ? SimpleObject2::HitTest(t, inode, type, crossing, flags, p, vpt) : 0;
    // The caller is satisfied with the first hit, so a hit on the mesh makes the box test
    // unnecessary.
    if (hit && (flags & HIT_ABORTONHIT))
        return hit;
    return HitTestDomainBox(
        t, inode, type, crossing, flags, p, vpt, pblock2->GetFloat(kSimSizeX, t) * 0.5f,
        pblock2->GetFloat(kSimSizeY, t) * 0.5f, pblock2->GetFloat(kSimSizeZ, t), hit);
}

int QKLiquidSimulator::Display(TimeValue t, INode* inode, ViewExp* vpt, int flags) {
    // The host evaluates before drawing; this keeps a direct call current.
    UpdateMesh(t);
    // The mesh is drawn before the checks below, so their early returns still hand back its
    // result.
    const int result = meshBuilt ? SimpleObject2::Display(t, inode, vpt, flags) : 0;
    IParamBlock2* block = pblock2;
    if (vpt == nullptr || !vpt->IsAlive() || inode == nullptr || block == nullptr)
        return result;
    GraphicsWindow* gw = vpt->getGW();
    if (gw == nullptr)
        return result;
    const float sizeX = block->GetFloat(kSimSizeX, t), sizeY = block->GetFloat(kSimSizeY, t);
    const float sizeZ = block->GetFloat(kSimSizeZ, t), cell = block->GetFloat(kSimCellSize, t);
    // From here on, coordinates are in the object's own space, which is why the box, the cube and
    // the particle positions need no transform of their own.
    gw->setTransform(inode->GetObjectTM(t));
    const DWORD limits = gw->getRndLimits();
    // Without the depth test, the lines and points stay visible through the liquid mesh. The old
    // limits are put back at the end, and no return may be added in between without restoring
    // them.
    gw->setRndLimits(limits & ~DWORD(GW_Z_BUFFER));

    SetDomainBoxColor(gw, inode);
    DrawDomainBox(gw, sizeX * 0.5f, sizeY * 0.5f, sizeZ);
    gw->setColor(LINE_COLOR, 1.0f, 0.65f, 0.1f);
    DrawCellCube(gw, sizeX, sizeY, cell);

    const bool particles = block->GetInt(kSimShowParticles, t) != 0;
    const bool whitewater = block->GetInt(kSimShowWhitewater, t) != 0;
    if (particles || whitewater) {
        // The division below drops the part of a frame: at 160 ticks per frame, time 1700 shows
        // frame 10.
        const int tpf = GetTicksPerFrame();
        // A scene without a usable frame length shows its frame 0, as the
        // mesh build does.
        const int f = tpf > 0 ? t / tpf : 0;
        LoadDisplayParticles(*this, inode, f, particles, whitewater);
        const df::FrameData& shown = display.displayFrame;
        if (particles && !shown.particlePositions.empty())
            DrawParticles(gw, shown, cell);
        if (whitewater && !shown.whitewater.empty())
            DrawWhitewater(gw, shown, cell);
    }
    gw->setRndLimits(limits);
    return result;
}
