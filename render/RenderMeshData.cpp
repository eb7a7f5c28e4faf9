#include "render/RenderMeshData.h"

#include <algorithm>
#include <cmath>

#include "platform/max/Interface.h"
#include "solver/RecordLimits.h"

using VUtils::MeshChannel;
using VUtils::MeshVoxel;
using VUtils::Vector;

namespace {

constexpr int kVoxelChannelSlots = 16;

void EmptyBox(float box[6]) {
    for (int k = 0; k < 3; ++k)
        box[k] = 1e20f, box[k + 3] = -1e20f;
}

Vector ToVector(const df::Vec3& v) {
    return {v.x, v.y, v.z};
}

// The triangles the renderer gets: every triangle of the frame, or only
// those whose three corners are usable positions. A corner that is not
// finite, or far beyond any scene, cannot be drawn to; its triangles are
// left out and the rest of the surface renders, as a renderer leaves out
// what it cannot place rather than the whole object.
struct RenderFaces {
    // Three vertex indices per face: the frame's own, or those of the
    // triangles kept.
    const uint32_t* corners = nullptr;
    size_t count = 0;
    // The frame's triangle of each face; empty when every triangle renders.
    std::vector<uint32_t> kept;
    std::vector<uint32_t> keptCorners;

    uint32_t Source(size_t face) const {
        return kept.empty() ? static_cast<uint32_t>(face) : kept[face];
    }
};

// What the build found of the frame's vertices, so the voxels' loops take
// the values as they are when every one is usable.
struct VertexChecks {
    // One flag per vertex, set where its position is usable; empty when
    // every position is.
    std::vector<uint8_t> usable;
    // Finite, and none moves its vertex beyond any scene over the shutter.
    bool velocitiesUsable = true;
};

// What a voxel is built from: the frame and the arrays the build derived.
struct VoxelSource {
    const df::FrameData& frame;
    const QKSimMeshInterface& data;
    const RenderFaces& faces;
    const VertexChecks& checks;
    size_t vertexCount;
    bool withColours;
    bool withMix;
    float motionScale;
    float secondsPerFrame;
    // Seconds of motion to the shutter's end.
    float reach;

    bool Usable(int vertex) const { return checks.usable.empty() || checks.usable[vertex] != 0; }
};

void CopyFaces(MeshChannel& channel, const RenderFaces& faces) {
    for (size_t f = 0; f < faces.count; ++f)
        for (int k = 0; k < 3; ++k)
            channel.SetWord(static_cast<int>(f), k, faces.corners[f * 3 + k]);
}

void GrowBox(float box[6], const Vector& p) {
    box[0] = std::min(box[0], p.x), box[1] = std::min(box[1], p.y), box[2] = std::min(box[2], p.z);
    box[3] = std::max(box[3], p.x), box[4] = std::max(box[4], p.y), box[5] = std::max(box[5], p.z);
}

// Whether the velocity moves its vertex to a usable position over `reach`
// seconds; one that is not finite, or throws the vertex out of any scene,
// moves nothing.
inline bool MovesUsably(const df::FrameData& frame, size_t vertex, float reach) {
    const df::Vec3& v = frame.vertexVelocities[vertex];
    return df::IsFinite(v) && df::IsUsablePosition(frame.vertices[vertex] + v * reach);
}

Vector VelocityOf(const VoxelSource& src, int vertex) {
    const size_t i = static_cast<size_t>(vertex);
    if (src.checks.velocitiesUsable || MovesUsably(src.frame, i, src.reach))
        return ToVector(src.frame.vertexVelocities[i]);
    return Vector(0, 0, 0);
}

// A normal that is not finite shades as the format's missing normal does.
Vector NormalOf(const df::FrameData& frame, int vertex) {
    const size_t i = static_cast<size_t>(vertex);
    return i < frame.normals.size() && df::IsFinite(frame.normals[i]) ? ToVector(frame.normals[i])
                                                                      : Vector(0, 0, 1);
}

// Writes one voxel and its box; true when it got a velocity channel. A
// vertex that is not usable stays in the vertex channels (the triangles keep
// their numbering) but at the origin, still and out of the box: no triangle
// uses it.
bool FillMeshVoxel(const VoxelSource& src, MeshVoxel& voxel, float box[6], float offset) {
    EmptyBox(box);
    voxel.init(kVoxelChannelSlots);
    const df::FrameData& frame = src.frame;
    const int nV = static_cast<int>(src.vertexCount);
    const int nF = static_cast<int>(src.faces.count);
    const bool velocitiesCover = frame.vertexVelocities.size() == src.vertexCount;
    const bool displaced = offset != 0.0f && velocitiesCover;

    MeshChannel* positions =
        voxel.addChannel(VUtils::VERT_GEOM_CHANNEL, 0, VUtils::MVTYPE_VERTEX, nV);
    for (int i = 0; i < nV; ++i) {
        if (!src.Usable(i)) {
            positions->SetVector(i, Vector(0, 0, 0));
            continue;
        }
        Vector p = ToVector(frame.vertices[i]);
        if (displaced)
            p = p + VelocityOf(src, i) * offset;
        positions->SetVector(i, p);
        GrowBox(box, p);
    }
    CopyFaces(*voxel.addChannel(VUtils::FACE_TOPO_CHANNEL, 0, VUtils::MVTYPE_FACE, nF), src.faces);

    MeshChannel* normals =
        voxel.addChannel(VUtils::VERT_NORMAL_CHANNEL, 1, VUtils::MVTYPE_VERTEX, nV);
    for (int i = 0; i < nV; ++i)
        normals->SetVector(i, NormalOf(frame, i));

    MeshChannel* info = voxel.addChannel(VUtils::FACE_INFO_CHANNEL, 0, VUtils::MVTYPE_FACEINFO, nF);
    for (int f = 0; f < nF; ++f) {
        // The first two words carry nothing; zero keeps them deterministic.
        info->SetWord(f, 0, 0u);
        info->SetWord(f, 1, 0u);
        info->SetWord(f, 2, FaceMaterialID(frame, src.faces.Source(static_cast<size_t>(f))));
    }

    if (src.withColours) {
        MeshChannel* colours = voxel.addChannel(
            VUtils::VERT_MAP_CHANNEL0, VUtils::FACE_MAP_CHANNEL0, VUtils::MVTYPE_VERTEX, nV);
        for (int i = 0; i < nV; ++i)
            colours->SetVector(i, src.data.colours[i]);
        CopyFaces(*voxel.addChannel(VUtils::FACE_MAP_CHANNEL0, 0, VUtils::MVTYPE_FACE, nF),
                  src.faces);
    }
    if (src.withMix) {
        for (int k = 0; k < 3; ++k) {
            MeshChannel* mask =
                voxel.addChannel(VUtils::VERT_MAP_CHANNEL0 + 2 + k,
                                 VUtils::FACE_MAP_CHANNEL0 + 2 + k, VUtils::MVTYPE_VERTEX, nV);
            for (int i = 0; i < nV; ++i) {
                const float w = src.data.maskWeights[k][i];
                mask->SetVector(i, Vector(w, w, w));
            }
            CopyFaces(
                *voxel.addChannel(VUtils::FACE_MAP_CHANNEL0 + 2 + k, 0, VUtils::MVTYPE_FACE, nF),
                src.faces);
        }
    }
    if (src.motionScale > 0.0f && velocitiesCover) {
        const float scale = src.motionScale * src.secondsPerFrame;
        MeshChannel* velocity =
            voxel.addChannel(VUtils::VERT_VELOCITY_CHANNEL, 0, VUtils::MVTYPE_VERTEX, nV);
        for (int i = 0; i < nV; ++i)
            velocity->SetVector(i, src.Usable(i) ? VelocityOf(src, i) * scale : Vector(0, 0, 0));
        return true;
    }
    return false;
}

// Every triangle index names a vertex.
bool IndicesNameVertices(const df::FrameData& frame, size_t faceCount) {
    const size_t nV = frame.vertices.size();
    for (size_t i = 0; i < faceCount * 3; ++i)
        if (frame.indices[i] >= nV)
            return false;
    return true;
}

// Checks the vertices once. Where a position is not usable, `faces` keeps
// only the triangles whose corners all are.
VertexChecks CheckVertices(const df::FrameData& frame, float reach, RenderFaces& faces) {
    VertexChecks checks;
    const size_t nV = frame.vertices.size();
    bool allUsable = true;
    for (size_t i = 0; i < nV; ++i)
        allUsable &= df::IsUsablePosition(frame.vertices[i]);
    if (frame.vertexVelocities.size() == nV) {
        bool moves = true;
        for (size_t i = 0; i < nV; ++i)
            moves &= MovesUsably(frame, i, reach);
        checks.velocitiesUsable = moves;
    }
    if (allUsable)
        return checks;
    checks.usable.resize(nV);
    for (size_t i = 0; i < nV; ++i)
        checks.usable[i] = df::IsUsablePosition(frame.vertices[i]) ? 1 : 0;
    for (size_t f = 0; f < faces.count; ++f) {
        const uint32_t* corner = &frame.indices[f * 3];
        if (checks.usable[corner[0]] && checks.usable[corner[1]] && checks.usable[corner[2]]) {
            faces.kept.push_back(static_cast<uint32_t>(f));
            faces.keptCorners.insert(faces.keptCorners.end(), corner, corner + 3);
        }
    }
    faces.count = faces.kept.size();
    faces.corners = faces.keptCorners.data();
    return checks;
}

}  // namespace

QKSimMeshInterface::QKSimMeshInterface() {
    EmptyBox(startBox);
    EmptyBox(endBox);
}

QKSimMeshInterface::~QKSimMeshInterface() {
    ClearRenderMeshData(*this);
}

void QKSimMeshInterface::getVoxelBBox(int, int timeIndex, float box[6]) {
    const float* src = timeIndex != 0 && hasMotion ? endBox : startBox;
    std::copy(src, src + 6, box);
}

void QKSimMeshInterface::getStaticBBox(float box[6]) {
    std::copy(startBox, startBox + 6, box);
}

MeshVoxel* QKSimMeshInterface::getVoxel(int voxel, int timeIndex, uint64_t* memUsage) {
    if (!valid || voxel != 0)
        return nullptr;
    if (memUsage != nullptr)
        *memUsage = 0;
    return (timeIndex & 0xFFFF) != 0 && hasMotion ? &endVoxel : &startVoxel;
}

MeshVoxel* QKSimMeshInterface::getVoxel(int voxel, uint64_t* memUsage) {
    if (!valid || voxel != 0)
        return nullptr;
    if (memUsage != nullptr)
        *memUsage = 0;
    return &startVoxel;
}

float RenderSecondsPerFrame() {
    const int tpf = GetTicksPerFrame();
    return tpf < 1 ? 0.033333335f : static_cast<float>(tpf) / 4800.0f;
}

DecodedColour DecodeColourWord(uint32_t word, bool mix, const LiquidColors& colours) {
    const float r = static_cast<float>((word >> 16) & 0xFF) / 255.0f;
    const float g = static_cast<float>((word >> 8) & 0xFF) / 255.0f;
    const float b = static_cast<float>(word & 0xFF) / 255.0f;
    DecodedColour out;
    if (!mix) {
        out.colour = Vector(r, g, b);
        return out;
    }
    float u = 1.0f - r, v = 1.0f - g, w = 1.0f - b;
    float a = 1.0f - u - v - w;
    if (a < 0.0f) {
        const float s = u + v + w;
        u /= s, v /= s, w /= s;
        a = 0.0f;
    }
    const Vector* c = colours.c;
    out.colour = c[0] * a + c[1] * u + c[2] * v + c[3] * w;
    const float s2 = a + u, s3 = s2 + v, s4 = s3 + w;
    out.mask[0] = s2 > 1e-6f ? std::min(u / s2, 1.0f) : 0.0f;
    out.mask[1] = s3 > 1e-6f ? std::min(v / s3, 1.0f) : 0.0f;
    out.mask[2] = s4 > 1e-6f ? std::min(w / s4, 1.0f) : 0.0f;
    return out;
}

uint32_t FaceMaterialID(const df::FrameData& frame, size_t face) {
    const size_t nF = frame.indices.size() / 3;
    if (frame.faceIds.size() == nF)
        return frame.faceIds[face];
    if (frame.vertexColours.size() == frame.vertices.size()) {
        const uint32_t* idx = &frame.indices[face * 3];
        const uint32_t c0 = frame.vertexColours[idx[0]] >> 24;
        const uint32_t c1 = frame.vertexColours[idx[1]] >> 24;
        const uint32_t c2 = frame.vertexColours[idx[2]] >> 24;
        return c1 == c2 ? c1 : c0;
    }
    return 0;
}

void ClearRenderMeshData(QKSimMeshInterface& data) {
    data.startVoxel.freeMem();
    data.endVoxel.freeMem();
    EmptyBox(data.startBox);
    EmptyBox(data.endBox);
    data.valid = false;
    data.hasMotion = false;
    data.colours.clear();
    for (std::vector<float>& w : data.maskWeights)
        w.clear();
    data.faces.clear();
}

void BuildRenderMeshData(QKSimMeshInterface& data, const df::FrameData& frame,
                         const LiquidColors& colours, float motionScale, float shutterFrames) {
    ClearRenderMeshData(data);
    const size_t nV = frame.vertices.size();
    const size_t nF = frame.indices.size() / 3;
    if (nV < 1 || nF < 1 || !IndicesNameVertices(frame, nF))
        return;
    const float secondsPerFrame = RenderSecondsPerFrame();
    const float endOffset =
        shutterFrames > 0.0f ? shutterFrames * motionScale * secondsPerFrame : 0.0f;
    RenderFaces faces;
    faces.corners = frame.indices.data();
    faces.count = nF;
    const VertexChecks checks = CheckVertices(frame, endOffset, faces);
    if (faces.count < 1)
        return;
    const bool withColours = frame.vertexColours.size() == nV;
    const bool withMix = withColours && frame.colourWeights;
    if (withColours) {
        data.colours.resize(nV);
        if (withMix)
            for (std::vector<float>& w : data.maskWeights)
                w.resize(nV);
        for (size_t i = 0; i < nV; ++i) {
            const DecodedColour d = DecodeColourWord(frame.vertexColours[i], withMix, colours);
            data.colours[i] = d.colour;
            if (withMix)
                for (int k = 0; k < 3; ++k)
                    data.maskWeights[k][i] = d.mask[k];
        }
        data.faces.assign(faces.corners, faces.corners + faces.count * 3);
    }
    const VoxelSource src{frame,       data,    faces,       checks,          nV,
                          withColours, withMix, motionScale, secondsPerFrame, endOffset};
    data.hasMotion = FillMeshVoxel(src, data.startVoxel, data.startBox, 0.0f);
    // Without a shutter the end voxel still exists (the renderer asks for it
    // whenever the mesh moves) and equals the start.
    if (data.hasMotion)
        FillMeshVoxel(src, data.endVoxel, data.endBox, endOffset);
    data.valid = true;
}
