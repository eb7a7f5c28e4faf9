/*
 * Copies a mesh into a single voxel, measures its bounding box on the way, and serves both to the
 * renderer. Fill drops valid_ first and raises it last, so after a failed Fill no voxel is
 * offered, even if an earlier one succeeded. The voxel belongs to this object, and the next
 * successful Fill overwrites it.
 */
#include "platform/vray/ApplicationMesh.h"

#include <algorithm>

namespace VUtils {

namespace {
// Positions, faces, normals and face information.
constexpr int kChannels = 4;
}  // namespace

bool ApplicationMeshInterface::Fill(const Mesh& source) {
    valid_ = false;
    const int nV = source.getNumVerts();
    const int nF = source.getNumFaces();
    if (nV < 1 || nF < 1)
        return false;
    // Indices are checked before the faces are used. nV is at least 1 here, so the cast to
    // unsigned cannot wrap.
    for (const Face& f : source.faces)
        if (f.v[0] >= DWORD(nV) || f.v[1] >= DWORD(nV) || f.v[2] >= DWORD(nV))
            return false;
    // The source is const, so missing normals are built on a copy. It is declared outside the
    // branch because mesh may point to it until the end.
    Mesh withNormals;
    const Mesh* mesh = &source;
    if (!source.hasNormals()) {
        withNormals = source;
        withNormals.buildNormals();
        mesh = &withNormals;
    }
    voxel_.init(kChannels);
    // The box starts inside out, so the first vertex sets both its lower and upper corners.
    box_[0] = box_[1] = box_[2] = 1e30f;
    box_[3] = box_[4] = box_[5] = -1e30f;
    // addChannel returns null once the slots run out and the results are used unchecked, so
    // kChannels must cover every channel added in this method.
    MeshChannel* positions = voxel_.addChannel(VERT_GEOM_CHANNEL, 0, MVTYPE_VERTEX, nV);
    for (int i = 0; i < nV; ++i) {
        const Point3& p = mesh->getVert(i);
        positions->SetVector(i, Vector(p.x, p.y, p.z));
        box_[0] = std::min(box_[0], p.x), box_[1] = std::min(box_[1], p.y);
        box_[2] = std::min(box_[2], p.z), box_[3] = std::max(box_[3], p.x);
        box_[4] = std::max(box_[4], p.y), box_[5] = std::max(box_[5], p.z);
    }
    MeshChannel* faces = voxel_.addChannel(FACE_TOPO_CHANNEL, 0, MVTYPE_FACE, nF);
    MeshChannel* info = voxel_.addChannel(FACE_INFO_CHANNEL, 0, MVTYPE_FACEINFO, nF);
    for (int f = 0; f < nF; ++f) {
        const Face& face = mesh->faces[size_t(f)];
        for (int k = 0; k < 3; ++k)
            faces->SetWord(f, k, face.v[k]);
        info->SetWord(f, 0, 0u);
        info->SetWord(f, 1, 0u);
        info->SetWord(f, 2, face.getMatID());
    }
    MeshChannel* normals = voxel_.addChannel(VERT_NORMAL_CHANNEL, 1, MVTYPE_VERTEX, nV);
    auto& normalSource = const_cast<Mesh&>(*mesh);
    for (int i = 0; i < nV; ++i) {
        const Point3& n = normalSource.getNormal(i);
        normals->SetVector(i, Vector(n.x, n.y, n.z));
    }
    valid_ = true;
    return true;
}

void ApplicationMeshInterface::getVoxelBBox(int, int, float box[6]) {
    std::copy(box_, box_ + 6, box);
}

MeshVoxel* ApplicationMeshInterface::getVoxel(int voxel, int, uint64_t* memUsage) {
    if (memUsage != nullptr)
        *memUsage = 0;
    return valid_ && voxel == 0 ? &voxel_ : nullptr;
}

}  // namespace VUtils
