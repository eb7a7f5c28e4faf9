// The whitewater object's render geometry: small closed shapes of the kept
// records, for the renderer's render instance (in the node's space, with
// velocities and type face ids) and as the application's render mesh (shifted
// along the velocities to the sub-frame time, with texture vertices and
// material ids by type).

#include <algorithm>
#include <cmath>
#include <new>

#include "effects/WhitewaterObject.h"
#include "effects/WhitewaterShapes.h"
#include "effects/WhitewaterSource.h"
#include "ocean/OceanBoats.h"
#include "render/LiquidRenderInstance.h"
#include "simulator/WhitewaterBubbles.h"

namespace {

// Texture vertices every shape shares: the icosahedron's 12 mapped
// spherically, then the octahedron's 6.
constexpr int kOctahedronTextureBase = df::kIcosahedronVertexCount;
// Each non-empty mesh carries all 18 map vertices whatever shapes it holds; its faces pick a set
// by adding 0 for the icosahedron or 12 for the octahedron.
constexpr int kWhitewaterTextureVertices = df::kIcosahedronVertexCount + df::kOctahedronVertexCount;
constexpr DWORD kSmoothingGroup = 1;

df::WetTransform ToEngineTransform(const Matrix3& m) {
    df::WetTransform out;
    for (int r = 0; r < 4; ++r) {
        const Point3 row = m.GetRow(r);
        out.row[r] = df::Vec3(row.x, row.y, row.z);
    }
    return out;
}

// Map channel 1 is cleared along with the geometry, because a reused mesh would otherwise keep the
// texture faces of its previous build.
void EmptyMesh(Mesh& mesh) {
    mesh.setNumVerts(0);
    mesh.setNumFaces(0);
    mesh.setNumMapVerts(1, 0);
    mesh.setNumMapFaces(1, 0);
    mesh.InvalidateTopologyCache();
    mesh.InvalidateGeomCache();
}

void WriteTextureVertices(Mesh& mesh) {
    mesh.setNumMapVerts(1, kWhitewaterTextureVertices);
    const df::WhitewaterIcosahedron& icosahedron = df::BubbleIcosahedron();
    constexpr float kTwoPi = 6.28318530717958647692f;
    for (int k = 0; k < df::kIcosahedronVertexCount; ++k) {
        const df::Vec3& v = icosahedron.vertices[k];
        // The angle around z becomes u and the height becomes v, both in 0 to 1 for a unit vertex.
        // Direction +y, for example, has the angle pi/2 and maps to u = 0.25 + 0.5 = 0.75, v =
        // 0.5.
        mesh.setMapVert(1, k,
                        UVVert(std::atan2(v.y, v.x) / kTwoPi + 0.5f, 0.5f * v.z + 0.5f, 0.0f));
    }
    // These are the values the formula above gives for +x, -x, +y, -y, +z and -z in turn, except
    // that -x takes the 0 side of the seam instead of 1.
    const UVVert octahedron[df::kOctahedronVertexCount] = {{0.5f, 0.5f, 0.0f},  {0.0f, 0.5f, 0.0f},
                                                           {0.75f, 0.5f, 0.0f}, {0.25f, 0.5f, 0.0f},
                                                           {0.5f, 1.0f, 0.0f},  {0.5f, 0.0f, 0.0f}};
    for (int k = 0; k < df::kOctahedronVertexCount; ++k)
        mesh.setMapVert(1, kOctahedronTextureBase + k, octahedron[k]);
}

// The cache frame of the application's render mesh at t: the playback's
// choice when it makes one, else held while t stays within half a frame of
// the last one.
int RenderMeshFrame(QKLiquidWhitewater* object, TimeValue t, int ticksPerFrame) {
    int frame = object->lastRenderFrame;
    if (ticksPerFrame < 1) {
        frame = 0;
    } else if (!PlaybackCacheFrame(t, ticksPerFrame, frame, object->playbackState)) {
        const bool whole = t % ticksPerFrame == 0;
        // The small offset keeps a quotient that lands just under a whole number from dropping to
        // the frame before.
        const int floorFrame =
            static_cast<int>(std::floor(static_cast<double>(t) / ticksPerFrame + 1e-6));
        const int held = object->lastRenderFrame;
        // The initial -999999 is negative and so is never held, and a time exactly on a frame
        // takes that frame instead of the held one.
        if (held >= 0 && !whole) {
            // With 160 ticks per frame and frame 10 held, t = 1530 is 70 ticks from 1600, so frame
            // 10 stays although the floor is 9. At t = 1500 the distance is 100 and the floor, 9,
            // is taken. The product is 64-bit so that a large frame number cannot overflow.
            const int64_t distance =
                std::llabs(static_cast<int64_t>(t) - static_cast<int64_t>(held) * ticksPerFrame);
            frame = distance <= ticksPerFrame / 2 ? held : floorFrame;
        } else {
            frame = whole ? t / ticksPerFrame : floorFrame;
        }
    }
    // The next call compares against this value, so the result depends on call order.
    // GetRenderMesh and ConvertToType hold meshMutex around the build for this reason.
    object->lastRenderFrame = frame;
    return frame;
}

}  // namespace

void FitWhitewaterBubbles(INode* simulatorNode, IParamBlock2* simulatorBlock, int frame,
                          TimeValue t, std::vector<df::WhitewaterParticle>& records,
                          const df::WhitewaterDisplaySettings& settings) {
    // Both steps may change the records in place, and the hold runs first so that the fit starts
    // from the positions it leaves.
    HoldBubblesInViscousLiquid(simulatorNode, simulatorBlock, frame, t, records,
                               0.5f * settings.size[df::kBubble]);
    // The radii run parallel to the records by index; those that are not bubbles keep 0.
    std::vector<float> radii(records.size(), 0.0f);
    for (std::size_t i = 0; i < records.size(); ++i)
        if (records[i].type == df::kBubble)
            radii[i] =
                df::WhitewaterRadius(settings, df::kBubble, df::WhitewaterVariation(records[i]));
    FitBubblesToCachedSurface(simulatorNode, simulatorBlock, frame, t, records, radii);
}

namespace {

bool BuildRenderGeometryUnguarded(INode* node, IParamBlock2* block, TimeValue t, df::FrameData& out,
                                  float& motionScale) {
    out = df::FrameData();
    WhitewaterSource source;
    if (!FindWhitewaterSource(block, t, source))
        return false;
    // For an ocean the 1 set by BuildWhitewaterRenderGeometry stays.
    if (!source.ocean)
        motionScale = MotionBlurScale(source.block, t);
    // The renderer reads the cache file only, never a running simulation.
    const int frame = RenderCacheFrame(t, GetTicksPerFrame());
    WhitewaterRecords read;
    if (!ReadWhitewaterRecords(source, frame, false, read))
        return false;
    const df::WhitewaterDisplaySettings settings = GetWhitewaterDisplaySettings(block, t);
    // This must come before the selection, which takes pointers into these records.
    if (read.fromCache)
        FitWhitewaterBubbles(source.node, source.block, frame, t, read.owned, settings);
    // The pointers refer to records held by `read`, which must stay alive and unchanged until the
    // shapes are built.
    std::vector<const df::WhitewaterParticle*> kept;
    df::SelectWhitewater(read.records(), settings, kept);
    // Ocean records are already in world space, hence the identity. Simulator records go through
    // the source's object transform first and then into the node's space; without a node they stay
    // in world space.
    Matrix3 m = source.ocean ? Matrix3(true) : source.node->GetObjTMAfterWSM(t);
    if (node != nullptr)
        m = m * Inverse(node->GetObjTMAfterWSM(t));
    return df::BuildWhitewaterFrameGeometry(kept, settings, ToEngineTransform(m), out);
}

void BuildMeshUnguarded(QKLiquidWhitewater* object, TimeValue t, INode* node, Mesh& mesh) {
    IParamBlock2* block = object != nullptr ? object->block : nullptr;
    WhitewaterSource source;
    if (!FindWhitewaterSource(block, t, source)) {
        EmptyMesh(mesh);
        return;
    }
    const int ticksPerFrame = GetTicksPerFrame();
    // The frame is chosen only once a source is found, so a failed lookup leaves the held frame as
    // it was.
    const int frame = RenderMeshFrame(object, t, ticksPerFrame);
    WhitewaterRecords read;
    if (!ReadWhitewaterRecords(source, frame, true, read)) {
        EmptyMesh(mesh);
        return;
    }
    const df::WhitewaterDisplaySettings settings = GetWhitewaterDisplaySettings(block, t);
    if (read.fromCache)
        FitWhitewaterBubbles(source.node, source.block, frame, t, read.owned, settings);
    std::vector<const df::WhitewaterParticle*> kept;
    df::SelectWhitewater(read.records(), settings, kept);
    const df::WhitewaterShapeCounts counts = df::CountWhitewaterShapes(kept);
    // The fit is tested before the counts are narrowed to int for the mesh calls below.
    if (kept.empty() || !df::WhitewaterShapesFit(counts)) {
        EmptyMesh(mesh);
        return;
    }

    // The records belong to the frame's time; the mesh to t.
    const float motion = source.ocean ? 1.0f : MotionBlurScale(source.block, t);
    const int frameRate = GetFrameRate();
    const double secondsPerTick = ticksPerFrame > 0 && frameRate > 0
                                      ? 1.0 / (static_cast<double>(ticksPerFrame) * frameRate)
                                      : 0.0;
    // At 30 frames a second and 160 ticks per frame a tick is 1/4800 s, so t = 1680 with frame 10
    // gives 80 / 4800, about 0.0167 s, times the motion scale. A held frame later than t gives a
    // negative shift, which moves the particles back.
    const float shift = static_cast<float>(
        motion * (static_cast<double>(t) - static_cast<double>(frame) * ticksPerFrame) *
        secondsPerTick);
    const Matrix3 sourceTM = WhitewaterSourceTM(source, t);
    const Matrix3 toNode = node != nullptr ? Inverse(node->GetNodeTM(t)) : Matrix3(true);

    mesh.setNumVerts(static_cast<int>(counts.vertices));
    mesh.setNumFaces(static_cast<int>(counts.triangles));
    WriteTextureVertices(mesh);
    mesh.setNumMapFaces(1, static_cast<int>(counts.triangles));
    TVFace* textureFaces = mesh.mapFaces(1);
    const df::WhitewaterIcosahedron& icosahedron = df::BubbleIcosahedron();
    // Both buffers are sized for the icosahedron, the larger of the two shapes, and are reused for
    // each record.
    df::Vec3 shape[df::kIcosahedronVertexCount];
    uint32_t indices[df::kIcosahedronTriangleCount * 3];
    int vertex = 0, face = 0;
    for (const df::WhitewaterParticle* record : kept) {
        const int type = df::EffectiveWhitewaterType(record->type);
        const float radius = df::WhitewaterRadius(settings, type, df::WhitewaterVariation(*record));
        Point3 world =
            Point3(record->position.x, record->position.y, record->position.z) * sourceTM;
        // VectorTransform leaves out the translation, so the velocity is turned and scaled with
        // the source but not displaced.
        if (shift != 0.0f)
            world += VectorTransform(sourceTM, Point3(record->velocity.x, record->velocity.y,
                                                      record->velocity.z)) *
                     shift;
        // Only the centre is transformed. The radius goes to the shape writer as it is, so a
        // scaled source spreads its particles without enlarging them.
        const Point3 centre = world * toNode;
        const int written =
            df::WriteWhitewaterShape(type, df::Vec3(centre.x, centre.y, centre.z), radius, shape,
                                     static_cast<uint32_t>(vertex), indices);
        for (int k = 0; k < written; ++k)
            mesh.setVert(vertex + k, shape[k].x, shape[k].y, shape[k].z);
        const bool bubble = type == df::kBubble;
        const int triangles = bubble ? df::kIcosahedronTriangleCount : df::kOctahedronTriangleCount;
        // The mesh indices are already offset by the vertices written so far, while texture faces
        // need the shape's own numbering. For a bubble followed by two spray shapes, the vertices
        // start at 0, 12 and 18 but the texture bases are 0, 12 and 12.
        const uint32_t* local = bubble ? icosahedron.indices.data() : df::kOctahedronIndices;
        const uint32_t textureBase = bubble ? 0u : static_cast<uint32_t>(kOctahedronTextureBase);
        for (int k = 0; k < triangles; ++k) {
            Face& f = mesh.faces[face + k];
            f.setVerts(indices[3 * k], indices[3 * k + 1], indices[3 * k + 2]);
            f.setEdgeVisFlags(1, 1, 1);
            f.setSmGroup(kSmoothingGroup);
            f.setMatID(static_cast<MtlID>(type));
            textureFaces[face + k].setTVerts(textureBase + local[3 * k],
                                             textureBase + local[3 * k + 1],
                                             textureBase + local[3 * k + 2]);
        }
        // These running totals must end at the counts the arrays were sized with, so a change to a
        // shape's size has to reach CountWhitewaterShapes as well.
        vertex += written;
        face += triangles;
    }
    // Vertices and faces were written directly, so the cached data is dropped before the normals
    // are built from them.
    mesh.InvalidateTopologyCache();
    mesh.InvalidateGeomCache();
    mesh.buildNormals();
}

}  // namespace

// Both builders run on renderers' and the application's calls: running out
// of memory gives no geometry rather than an exception in the caller.
bool BuildWhitewaterRenderGeometry(INode* node, IParamBlock2* block, TimeValue t,
                                   df::FrameData& out, float& motionScale) {
    motionScale = 1.0f;
    try {
        return BuildRenderGeometryUnguarded(node, block, t, out, motionScale);
    } catch (const std::bad_alloc&) {
        // Memory can run out halfway through, so partly built geometry is discarded before
        // reporting failure.
        out = df::FrameData();
        return false;
    }
}

void BuildWhitewaterMesh(QKLiquidWhitewater* object, TimeValue t, INode* node, Mesh& mesh) {
    try {
        BuildMeshUnguarded(object, t, node, mesh);
    } catch (const std::bad_alloc&) {
        // Assigning a fresh mesh drops whatever the interrupted build had left in it.
        mesh = Mesh();
        EmptyMesh(mesh);
    }
}

Mesh* QKLiquidWhitewater::GetRenderMesh(TimeValue t, INode* inode, View&, BOOL& needDelete) {
    std::lock_guard<std::mutex> lock(meshMutex);
    // The mesh handed out last stays whole while the next one is built.
    renderMeshIndex ^= 1;
    Mesh& mesh = renderMeshes[renderMeshIndex];
    BuildWhitewaterMesh(this, t, inode, mesh);
    // The object owns both meshes, so the caller must not delete the result; it is overwritten by
    // the second call after this one.
    needDelete = FALSE;
    return &mesh;
}

int QKLiquidWhitewater::CanConvertToType(Class_ID id) {
    return id == triObjectClassID ? TRUE : SimpleParticle::CanConvertToType(id);
}

Object* QKLiquidWhitewater::ConvertToType(TimeValue t, Class_ID id) {
    if (id != triObjectClassID)
        return SimpleParticle::ConvertToType(t, id);
    TriObject* tri = CreateNewTriObject();
    {
        // The build shares the held frame and playback state with GetRenderMesh, so it takes the
        // same lock, released once the mesh is filled.
        std::lock_guard<std::mutex> lock(meshMutex);
        BuildWhitewaterMesh(this, t, FindNodeOfObject(this), tri->mesh);
    }
    tri->ResetChannelValidity(FOREVER);
    // The order matters: all channels are first made valid forever, then geometry is narrowed to t
    // alone, so that another time triggers a new conversion.
    tri->UpdateValidity(GEOM_CHAN_NUM, Interval(t, t));
    return tri;
}
