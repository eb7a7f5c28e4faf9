/*
 * Turns one frame of the liquid surface into a host mesh. The triangle indices are checked first,
 * then the mesh and its map channels are sized on the calling thread, and only then do the vertex
 * and face loops fill the arrays, possibly on several threads. Map vertices share the numbering of
 * the mesh vertices, so one set of corner indices serves the faces in each channel.
 */
#include "simulator/LiquidViewportMesh.h"

#include <algorithm>
#include <atomic>

#include "render/RenderMeshData.h"
#include "solver/ThreadPool.h"

namespace {

// Entry k receives `mask[k]` of the decoded colour; the first liquid has no channel of its own.
constexpr int kMaskChannels[3] = {2, 3, 4};

// Runs body(begin, end) over [0, count) on the pool or on this thread.
template <class Body>
void ForRanges(df::ThreadPool* pool, int count, Body body) {
    // A count of zero also comes here and gives the body an empty range.
    if (pool == nullptr || count < 2)
        body(0, count);
    else
        pool->ParallelFor(count, body);
}

// Each range stops at its first bad index. The flag only ever changes from true to false, so it
// does not matter which thread writes it first.
bool IndicesNameVertices(const df::FrameData& frame, int faceCount, df::ThreadPool* pool) {
    const std::uint32_t vertexCount = static_cast<std::uint32_t>(frame.vertices.size());
    std::atomic<bool> sound{true};
    ForRanges(pool, faceCount, [&](int begin, int end) {
        for (std::size_t i = std::size_t(begin) * 3; i < std::size_t(end) * 3; ++i)
            if (frame.indices[i] >= vertexCount) {
                sound.store(false, std::memory_order_relaxed);
                return;
            }
    });
    return sound.load();
}

}  // namespace

// The liquid id is the top byte of a colour word. If two corners agree, their id wins: ids 1, 2, 2
// give 2, while 1, 1, 2 and 1, 2, 1 give 1. Three different ids give the first.
MtlID LiquidFaceMaterial(std::uint32_t first, std::uint32_t second, std::uint32_t third) {
    const std::uint32_t id = (second >> 24) == (third >> 24) ? second >> 24 : first >> 24;
    return static_cast<MtlID>(id);
}

// True means switch that group off. The channel count is tested before the support flag, as the
// mesh may have fewer channels than are asked about.
void SwitchOffLiquidMaps(Mesh& mesh, bool colours, bool masks) {
    if (colours && mesh.getNumMaps() > 0 && mesh.mapSupport(0))
        mesh.setMapSupport(0, FALSE);
    if (!masks)
        return;
    for (int channel : kMaskChannels)
        if (channel < mesh.getNumMaps() && mesh.mapSupport(channel))
            mesh.setMapSupport(channel, FALSE);
}

bool BuildLiquidViewportMesh(Mesh& mesh, const df::FrameData& frame, float motionSeconds,
                             const LiquidColors& colours, df::ThreadPool* pool) {
    const int nv = static_cast<int>(frame.vertices.size());
    const int nf = static_cast<int>(frame.indices.size() / 3);
    // Has to come before the first change to the mesh, because a false result promises that the
    // mesh is untouched.
    if (!IndicesNameVertices(frame, nf, pool))
        return false;
    const bool moving =
        motionSeconds != 0.0f && frame.vertexVelocities.size() == frame.vertices.size();
    const bool withColours = frame.vertexColours.size() == frame.vertices.size();
    const bool withMix = withColours && frame.colourWeights;

    mesh.setNumVerts(nv);
    mesh.setNumFaces(nf);
    if (withColours) {
        mesh.setMapSupport(0, TRUE);
        mesh.setNumMapVerts(0, nv);
        mesh.setNumMapFaces(0, nf);
    }
    if (withMix) {
        for (int channel : kMaskChannels) {
            mesh.setMapSupport(channel, TRUE);
            mesh.setNumMapVerts(channel, nv);
            mesh.setNumMapFaces(channel, nf);
        }
    }
    // A mesh that is filled again may still carry channels from an earlier frame with colours or
    // mixed liquids.
    SwitchOffLiquidMaps(mesh, !withColours, !withMix);

    // Array pointers are taken only after all sizing is done, since resizing a channel can move
    // its arrays.
    UVVert* colourVerts = withColours ? mesh.mapVerts(0) : nullptr;
    UVVert* maskVerts[3] = {};
    TVFace* mapFaces[4] = {withColours ? mesh.mapFaces(0) : nullptr};
    for (int k = 0; k < 3 && withMix; ++k) {
        maskVerts[k] = mesh.mapVerts(kMaskChannels[k]);
        mapFaces[k + 1] = mesh.mapFaces(kMaskChannels[k]);
    }

    // Each pass writes only slot i of each array, so ranges can run side by side without locks. A
    // velocity of 30 units per second with `motionSeconds` of 0.5 moves a vertex by 15 units.
    ForRanges(pool, nv, [&](int begin, int end) {
        for (int i = begin; i < end; ++i) {
            df::Vec3 p = frame.vertices[i];
            if (moving)
                p += frame.vertexVelocities[i] * motionSeconds;
            mesh.verts[i] = Point3(p.x, p.y, p.z);
            if (!withColours)
                continue;
            const DecodedColour decoded =
                DecodeColourWord(frame.vertexColours[i], withMix, colours);
            colourVerts[i] = UVVert(decoded.colour.x, decoded.colour.y, decoded.colour.z);
            for (int k = 0; k < 3 && withMix; ++k)
                maskVerts[k][i] = UVVert(decoded.mask[k], decoded.mask[k], decoded.mask[k]);
        }
    });
    ForRanges(pool, nf, [&](int begin, int end) {
        for (int f = begin; f < end; ++f) {
            const std::uint32_t* corner = &frame.indices[std::size_t(f) * 3];
            Face& face = mesh.faces[f];
            face.setVerts(corner[0], corner[1], corner[2]);
            face.setEdgeVisFlags(1, 1, 1);
            // One smoothing group for all faces makes buildNormals average the normals across
            // edges, so the liquid looks smooth.
            face.setSmGroup(1);
            face.setMatID(withColours ? LiquidFaceMaterial(frame.vertexColours[corner[0]],
                                                           frame.vertexColours[corner[1]],
                                                           frame.vertexColours[corner[2]])
                                      : 0);
            for (TVFace* faces : mapFaces)
                if (faces != nullptr)
                    faces[f].setTVerts(corner[0], corner[1], corner[2]);
        }
    });
    mesh.InvalidateTopologyCache();
    mesh.InvalidateGeomCache();
    mesh.buildNormals();
    return true;
}
