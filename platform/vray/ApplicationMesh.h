#pragma once
// Geometry the renderer takes from the application as it is: an object's
// render mesh copied into one voxel (positions, faces, normals, face
// information), for objects that do not hand the renderer geometry of their
// own.

#include "platform/max/Mesh.h"
#include "platform/vray/MeshVoxel.h"

namespace VUtils {

class ApplicationMeshInterface : public MeshInterface {
public:
    // Copies the mesh; false (and nothing to render) for a mesh without
    // faces or with a face naming a missing vertex.
    bool Fill(const Mesh& mesh);

    int getNumVoxels() override { return valid_ ? 1 : 0; }
    void getVoxelBBox(int, int, float box[6]) override;
    void getStaticBBox(float box[6]) override { getVoxelBBox(0, 0, box); }
    MeshVoxel* getVoxel(int voxel, int, uint64_t* memUsage) override;
    void releaseVoxel(MeshVoxel*, uint64_t* memUsage) override {
        if (memUsage != nullptr)
            *memUsage = 0;
    }

private:
    MeshVoxel voxel_;
    float box_[6] = {1, 1, 1, -1, -1, -1};
    bool valid_ = false;
};

}  // namespace VUtils
