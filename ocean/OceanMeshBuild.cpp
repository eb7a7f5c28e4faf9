// Builds the ocean object's mesh for a time: gathers the scene's side of a
// build (radii, frame, centre and boats, spectrum, wake frames, clip flags),
// lays out the adaptive grid and rings, and fills the mesh in parallel.

#include <algorithm>
#include <cmath>
#include <new>

#include "ocean/OceanBoats.h"
#include "ocean/OceanMeshSurface.h"
#include "ocean/OceanObject.h"
#include "ocean/OceanParamBlock.h"
#include "ocean/OceanWakeCache.h"
#include "render/DefaultMaterials.h"

// Turns an ocean object and a time into a displaced mesh. A guarded entry point calls one long
// build that reads the scene, derives a centre and detail size from the boats, evaluates the
// spectrum, fetches wake frames, lays out and relaxes a flat grid, then fills positions and map
// vertices in parallel chunks. The chunks come last because they read the finished layout,
// spectrum and wakes. The ocean object carries the spectrum, wakes and playback state from build
// to build, and the caller's key tells whether the existing faces can stay.
static_assert(sizeof(Point3) == 3 * sizeof(float), "mesh vertices are three packed floats");

namespace {

struct BoatPlacement {
    float x = 0.0f;  // in the ocean's space
    float y = 0.0f;
    float length = 0.0f;  // scene units
};

// The frame a build shows and how far t lies past it.
struct BuildFrame {
    int32_t frame = 0;
    TimeValue time = 0;
    float fraction = 0.0f;
};

BuildFrame ChooseFrame(QKOceanObject* ocean, TimeValue t) {
    BuildFrame f{0, t, 0.0f};
    const int tpf = GetTicksPerFrame();
    // Without a usable tick rate the divisions below would fail, so the build uses frame 0 and t
    // as it is.
    if (tpf < 1) {
        return f;
    }
    // The small bias keeps a time on a frame boundary from rounding down to the frame before.
    // Floor also handles negative times: at 160 ticks per frame, t = -80 gives frame -1 and
    // fraction 0.5.
    int frame = int(std::floor(double(t) / double(tpf) + 1e-6));
    if (PlaybackCacheFrame(t, tpf, frame, ocean->playbackState)) {
        // Only the time used for node transforms snaps to the frame; the fraction is still
        // measured from t.
        f.time = TimeValue(tpf * frame);
    }
    f.frame = frame;
    f.fraction = std::clamp(float(double(t) - double(tpf) * frame) / float(tpf), 0.0f, 1.0f);
    return f;
}

// The wake frames of one boat for the build: G and, when blending, G + 1.
struct BoatWakeFrames {
    df::WakeFrame current;
    df::WakeFrame next;
    bool valid = false;
    bool blend = false;
};

// Both arrays must hold n * n cells, so n = 64 needs 4096 heights and 4096 foam values. A negative
// n is raised to 0 first, since converting it to size_t would give a huge count.
bool Blendable(const df::WakeFrame& f) {
    const size_t cells = size_t(std::max(f.n, 0)) * size_t(std::max(f.n, 0));
    return f.n > 0 && f.size > 0.001f && f.heights.size() == cells && f.foam.size() == cells;
}

void ReadWakeFrames(QKOceanObject* ocean, INode* node, IParamBlock2* block, const BuildFrame& f,
                    BoatWakeFrames (&out)[df::kOceanMeshBoats]) {
    const WakeFileOf files = WakeCacheFiles(node, block);
    // Within 1e-4 of the frame's start the next frame would add nothing visible, so it is not
    // requested.
    const bool wantNext = f.fraction > 1e-4f;
    for (int32_t k = 0; k < df::kOceanMeshBoats; ++k) {
        BoatWakeFrames& w = out[k];
        w.valid = GetOceanWakeFrames(ocean->wakes, files, k, f.frame, wantNext, w.current, w.next);
        // An unusable next frame only turns blending off; the boat keeps its current wake.
        w.blend = w.valid && wantNext && Blendable(w.next);
    }
}

// May throw, or return false with the mesh already resized; BuildOceanMesh cleans up after both.
bool BuildOceanMeshUnguarded(QKOceanObject* ocean, TimeValue t, Mesh& mesh, bool render,
                             OceanTopologyKey& key) {
    IParamBlock2* block = ocean->pblock2;
    INode* node = FindNodeOfObject(ocean);
    if (!ocean->materialCreated && node != nullptr) {
        // Set before the call so that later builds do not create the material again. An object
        // without a node yet gets another chance.
        ocean->materialCreated = true;
        CreateOceanMaterial(node);
    }
    const float outer = std::max(block->GetFloat(df::kOceanOuterRadius, t), 100.0f);
    // Keeps the detail radius between 10 and 0.8 of the outer one, leaving room for the rings: 500
    // with an outer radius of 100 becomes 80.
    const float detailRadius =
        std::min(std::max(block->GetFloat(df::kOceanDetailRadius, t), 10.0f), 0.8f * outer);
    const float detail =
        render ? 1.0f : std::clamp(block->GetFloat(df::kOceanViewportLod, t), 0.1f, 1.0f);
    const BuildFrame frame = ChooseFrame(ocean, t);
    const float s = float(GetSystemUnitScale(UNITS_METERS));
    // Protects the length division below from a zero scale; the surface inputs receive s itself.
    const float sPositive = std::max(s, 1e-6f);

    // Centre: the middle of the boats, or the ocean's own pivot.
    const Matrix3 tm = node ? node->GetNodeTM(frame.time) : Matrix3(true);
    const Matrix3 toOcean = Inverse(tm);
    std::vector<INode*> boats;
    CollectOceanBoats(node, block, frame.time, boats);
    if (boats.empty()) {
        // With no boats, the follow node stands in as the single one, unless it is the ocean
        // itself.
        INode* follow = block->GetINode(df::kOceanFollowNode, frame.time);
        if (follow != nullptr && follow != node) {
            boats.push_back(follow);
        }
    }
    std::vector<BoatPlacement> placed;
    for (INode* boat : boats) {
        Point3 world = boat->GetNodeTM(frame.time).GetTrans();
        // Levelled with the ocean's pivot, because in a tilted ocean the boat's height would shift
        // its local x and y.
        world.z = tm.GetTrans().z;
        const Point3 local = world * toOcean;
        placed.push_back({local.x, local.y, MeasureBoatLength(boat, frame.time) / sPositive});
    }
    float centreX = 0.0f;
    float centreY = 0.0f;
    float halfSize = detailRadius;
    Point3 worldCentre = tm.GetTrans();
    if (!placed.empty()) {
        float minX = placed[0].x, maxX = placed[0].x, minY = placed[0].y, maxY = placed[0].y;
        float longest = 0.0f;
        for (const BoatPlacement& b : placed) {
            minX = std::min(minX, b.x), maxX = std::max(maxX, b.x);
            minY = std::min(minY, b.y), maxY = std::max(maxY, b.y);
            longest = std::max(longest, b.length);
        }
        centreX = 0.5f * (minX + maxX);
        centreY = 0.5f * (minY + maxY);
        worldCentre = Point3(centreX, centreY, 0.0f) * tm;
        // The square grows to cover the boats: with a detail radius of 1000, a longest boat of
        // 1200 and positions 3000 apart, it becomes 660 + 1500 = 2160, if 0.8 of the outer radius
        // allows.
        halfSize = std::min(std::max(detailRadius, 1.1f * longest * 0.5f +
                                                       0.5f * std::max(maxX - minX, maxY - minY)),
                            0.8f * outer);
    }
    std::vector<df::OceanBoatZone> zones;
    // A larger square spreads the same number of vertices more thinly, so zones around the boats
    // are needed only then. Positions are relative to the centre, and the last value is the share
    // of the size that was asked for, 1000 / 2160 or about 0.46 in the example above.
    if (detailRadius * 1.001f < halfSize) {
        for (const BoatPlacement& b : placed) {
            zones.push_back({b.x - centreX, b.y - centreY,
                             std::max(1.5f * b.length, 2.0f * halfSize), 0.6f * b.length,
                             detailRadius / halfSize});
        }
    }

    // Spectrum, wakes and clipping.
    const float phaseTime = float(t) / 4800.0f * block->GetFloat(df::kOceanTimeScale, t);
    df::OceanSurfaceInputs in;
    in.params = GetOceanSpectrumParams(block, t);
    // Host arrays are requested because the mesh is filled on the CPU. The result needs no check,
    // as Evaluate always returns true.
    ocean->spectrum.Evaluate(in.params, phaseTime, true);
    BoatWakeFrames wakeFrames[df::kOceanMeshBoats];
    ReadWakeFrames(ocean, node, block, frame, wakeFrames);
    bool clip[df::kOceanMeshBoats] = {true, true, true};
    std::vector<INode*> clipBoats;
    // Collected again at t, since the first list belongs to the frame's time and may hold the
    // follow node. Slots without a boat keep clipping on.
    CollectOceanBoats(node, block, t, clipBoats);
    for (size_t k = 0; k < clipBoats.size() && k < size_t(df::kOceanMeshBoats); ++k) {
        clip[k] = GetBoatSettings(clipBoats[k], block, t).clipHull;
    }
    if (clipBoats.empty()) {
        clip[0] = block->GetInt(df::kOceanClipHull, t) != 0;
    }

    df::OceanMeshCounts counts;
    if (!df::ComputeOceanMeshCounts(block->GetInt(df::kOceanAngularSegs, t),
                                    block->GetInt(df::kOceanRadialRings, t), detail, counts)) {
        return false;
    }
    const df::OceanChunkOptions& options = ocean->chunkOptions;
    df::OceanMeshLayout layout;
    df::LayOutOceanMesh(counts, halfSize, outer, layout, options);
    // Zones run one after another, each starting from the positions the previous one left, while
    // the chunks within a zone work on separate vertex ranges.
    for (const df::OceanBoatZone& zone : zones) {
        df::OceanRelaxMap map;
        if (!df::MakeOceanRelaxMap(zone, map)) {
            continue;
        }
        float* px = layout.planeX.data();
        float* py = layout.planeY.data();
        if (!df::ParallelOceanChunks(
                counts.vertices,
                [&](int64_t first, int64_t end) {
                    df::RelaxOceanVertices(px, py, zone, map, first, end);
                },
                options)) {
            return false;
        }
    }
    // Must follow the relaxation, which moves the vertices whose spacing is computed.
    if (!df::ComputeOceanSpacing(layout, options)) {
        return false;
    }

    const int vertexCount = int(counts.vertices);
    const int faceCount = int(counts.faces);
    // Segments and rings are compared as well as the totals, because different pairs could give
    // equal counts.
    const bool sameTopology = mesh.getNumVerts() == vertexCount &&
                              mesh.getNumFaces() == faceCount && key.segments == counts.n &&
                              key.rings == counts.j && mesh.mapSupport(0) && mesh.mapSupport(1);
    if (!sameTopology) {
        // Cleared first and filled in last, so the key never describes faces that are only partly
        // written.
        key = OceanTopologyKey{};
        mesh.setNumVerts(vertexCount);
        mesh.setNumFaces(faceCount);
        for (int channel : {0, 1}) {
            mesh.setMapSupport(channel, TRUE);
            // One map vertex per mesh vertex lets the map faces reuse the mesh's indices.
            mesh.setNumMapVerts(channel, vertexCount);
            mesh.setNumMapFaces(channel, faceCount);
        }
        TVFace* colourFaces = mesh.mapFaces(0);
        TVFace* uvFaces = mesh.mapFaces(1);
        df::ForEachOceanFace(counts.n, counts.j,
                             [&](int64_t f, int64_t a, int64_t b, int64_t c, bool first) {
                                 Face& face = mesh.faces[size_t(f)];
                                 face.setVerts(DWORD(a), DWORD(b), DWORD(c));
                                 face.setSmGroup(1);
                                 // Hides edge c-a of a first triangle and edge a-b of a second, so
                                 // the diagonal of a split quad is not drawn.
                                 face.setEdgeVisFlags(first ? 1 : 0, 1, first ? 0 : 1);
                                 colourFaces[f].setTVerts(DWORD(a), DWORD(b), DWORD(c));
                                 uvFaces[f].setTVerts(DWORD(a), DWORD(b), DWORD(c));
                             });
        key.segments = counts.n;
        key.rings = counts.j;
    }

    // The inputs point at locals such as the layout and wake frames, so they must not outlive this
    // call.
    in.layout = &layout;
    in.spectrum = &ocean->spectrum;
    in.metresPerUnit = s;
    in.centreX = centreX;
    in.centreY = centreY;
    in.worldCentreX = worldCentre.x;
    in.worldCentreY = worldCentre.y;
    in.detailHalfSize = halfSize;
    in.outerHalfSize = outer;
    in.detailRadius = detailRadius;
    in.crestFoam = std::max(block->GetFloat(df::kOceanCrestFoam, t), 0.0f);
    in.phaseTime = phaseTime;
    in.fraction = frame.fraction;
    for (int32_t k = 0; k < df::kOceanMeshBoats; ++k) {
        // Null marks a boat without a wake, or one whose wake is not blended.
        in.wakes[k].current = wakeFrames[k].valid ? &wakeFrames[k].current : nullptr;
        in.wakes[k].next = wakeFrames[k].blend ? &wakeFrames[k].next : nullptr;
        in.wakes[k].clip = clip[k];
    }
    // Taken after the resizing above, which may move the arrays. The casts depend on Point3 being
    // three packed floats.
    const df::OceanSurfaceOutputs out{reinterpret_cast<float*>(mesh.verts.data()),
                                      reinterpret_cast<float*>(mesh.mapVerts(0)),
                                      reinterpret_cast<float*>(mesh.mapVerts(1))};
    const bool evaluated = df::ParallelOceanChunks(
        counts.vertices,
        [&](int64_t first, int64_t end) { df::EvaluateOceanChunk(in, out, first, end); }, options);
    if (!evaluated) {
        return false;
    }
    // Vertices move in every build, but the topology cache is dropped only when the faces were
    // rebuilt.
    if (!sameTopology) {
        mesh.InvalidateTopologyCache();
    }
    mesh.InvalidateGeomCache();
    mesh.buildNormals();
    return true;
}

}  // namespace

bool BuildOceanMesh(QKOceanObject* ocean, TimeValue t, Mesh& mesh, bool render,
                    OceanTopologyKey& key) {
    // This early return leaves the mesh and key as they were.
    if (ocean == nullptr || ocean->pblock2 == nullptr) {
        return false;
    }
    bool built = false;
    try {
        built = BuildOceanMeshUnguarded(ocean, t, mesh, render, key);
    } catch (...) {
        // Memory ran out somewhere in the build; the caller answers a
        // renderer or the viewport and must not see the exception.
        built = false;
    }
    // Emptying the mesh stops a half-filled surface from being shown, and the default key makes
    // the next build lay its faces anew.
    if (!built) {
        mesh.setNumVerts(0);
        mesh.setNumFaces(0);
        mesh.InvalidateTopologyCache();
        mesh.InvalidateGeomCache();
        key = OceanTopologyKey{};
    }
    return built;
}
