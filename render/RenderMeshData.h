#pragma once
// The render mesh of one frame as the renderer reads it: the whole surface
// as one voxel at the shutter start and, when the surface moves, one at the
// shutter end, each holding positions, faces, normals, face material ids,
// colour and mask map channels and velocities. Colours and mask weights are
// decoded once per frame and answered to the shading queries from flat arrays.

#include <cstdint>
#include <vector>

#include "platform/vray/MeshVoxel.h"
#include "render/LiquidColors.h"
#include "surface/FrameData.h"

class QKSimMeshInterface : public VUtils::MeshInterface {
public:
    QKSimMeshInterface();
    ~QKSimMeshInterface() override;

    int getNumVoxels() override { return valid ? 1 : 0; }
    void getVoxelBBox(int voxel, int timeIndex, float box[6]) override;
    void getStaticBBox(float box[6]) override;
    VUtils::MeshVoxel* getVoxel(int voxel, int timeIndex, uint64_t* memUsage) override;
    // The start voxel (the mesh without motion).
    VUtils::MeshVoxel* getVoxel(int voxel, uint64_t* memUsage);
    // The voxels live until the data is cleared.
    void releaseVoxel(VUtils::MeshVoxel*, uint64_t* memUsage) override {
        if (memUsage != nullptr)
            *memUsage = 0;
    }

    VUtils::MeshVoxel startVoxel;
    VUtils::MeshVoxel endVoxel;
    float startBox[6];
    float endBox[6];
    bool valid = false;
    bool hasMotion = false;
    // One render colour per vertex; empty without vertex colours.
    std::vector<VUtils::Vector> colours;
    // Mask weights of liquids 2, 3 and 4 per vertex; empty unless mixed.
    std::vector<float> maskWeights[3];
    // The frame's triangle indices, kept with the colours.
    std::vector<uint32_t> faces;
};

// Seconds per frame of the scene, 1/30 s when its ticks per frame are unusable.
float RenderSecondsPerFrame();

// Fills the data for a frame; the data stays not valid when the frame has
// no vertex or no triangle, or when a triangle names a vertex that does not
// exist (nothing renders, as for an unreadable cache file). A triangle with
// a corner that is not finite or lies beyond any scene is left out, and the
// rest renders; a velocity that is not finite, or that would move its vertex
// beyond any scene, moves nothing.
void BuildRenderMeshData(QKSimMeshInterface& data, const df::FrameData& frame,
                         const LiquidColors& colours, float motionScale, float shutterFrames);
void ClearRenderMeshData(QKSimMeshInterface& data);

// Decoding of one packed colour word (liquid id << 24 | r << 16 | g << 8 | b):
// a plain colour, or with mix the weights of liquids 2 to 4 as 255 (1 - w).
struct DecodedColour {
    VUtils::Vector colour;
    float mask[3] = {0, 0, 0};
};
DecodedColour DecodeColourWord(uint32_t word, bool mix, const LiquidColors& colours);

// The face's material id: its face id when every triangle has one, else the
// liquid id its corners agree on, else 0.
uint32_t FaceMaterialID(const df::FrameData& frame, size_t face);
