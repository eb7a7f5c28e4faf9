#pragma once
// The collider capture of a liquid simulator: every scene node the liquid
// must not enter (the `colliders` list, the meshes of pre-filled containers
// and the boat of a linked ocean) becomes df::ColliderTri triangles in domain
// space, each with the mean velocity of its corners since the previous
// frame. Also the list of pre-filled containers and a source's colour word.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "platform/max/Max.h"
#include "solver/SolverRecords.h"
#include "solver/SolverSettings.h"

// The view objects are asked for render meshes through: identity
// world-to-view, a 640 x 480 screen, screen points equal to view points.
class LocalNullView : public View {
public:
    LocalNullView();
    Point2 ViewToScreen(Point3 p) override;
};

// What a run keeps between captured frames. Emptied when a run starts and
// when it finishes (Clear).
struct ColliderCaptureCaches {
    // The domain transform the stored still colliders were converted with.
    Matrix3 domainTransform;
    bool domainValid = false;
    // Still colliders (transform and object valid forever), by node handle,
    // in domain space: converted once, reused every frame.
    std::unordered_map<ULONG, std::vector<df::ColliderTri>> stillColliders;
    // Moving colliders, by node handle: the time and world-space vertices of
    // the last capture, the previous corners of the next frame's velocities.
    struct PreviousVertices {
        TimeValue time = 0;
        bool taken = false;
        std::vector<Point3> world;
    };
    std::unordered_map<ULONG, PreviousVertices> previousVertices;
    // Working storage of the moving colliders' corners, kept between frames.
    std::vector<Point3> scratchWorld;
    std::vector<Point3> scratchNow;
    std::vector<Point3> scratchBefore;

    void Clear();
};

// Fills `out` with the simulator's colliders at t in domain space.
// `worldToDomain` is the inverse of `domainTransform`; the velocity uses the
// frame rate of `settings`. Without caches every collider is evaluated at t
// and at t - ticksPerFrame; with them still colliders are converted once and
// moving ones take their previous corners from the stored vertices.
void GatherColliders(Interface* ip, INode* simulatorNode, IParamBlock2* simulatorBlock, TimeValue t,
                     int ticksPerFrame, const Matrix3& domainTransform,
                     const Matrix3& worldToDomain, const df::SolverSettings& settings, View& view,
                     std::vector<df::ColliderTri>& out, ColliderCaptureCaches* caches);

// One pre-filled container: the mesh it is filled in and the fraction to fill.
struct ContainerEntry {
    INode* meshNode = nullptr;
    float fill = 0.0f;
};

// The enabled container sources (shape 3 with a mesh) of the simulator's
// `sources` list at t, in list order; with `colourWords`, each one's colour
// word (PackSourceColorId with its index in `sources`).
void GatherContainers(IParamBlock2* simulatorBlock, TimeValue t,
                      std::vector<ContainerEntry>& entries, std::vector<uint64_t>* colourWords);

// A source's colour word, four 16-bit values from the low end: r, g, b and
// the liquid id. Colour number 1, 2 or 3 clears r, g or b; the liquid id is
// `index` clamped to 0..255.
uint64_t PackSourceColorId(IParamBlock2* sourceBlock, TimeValue t, int index);

// Channel 0 (r), 1 (g), 2 (b) or 3 (liquid id) of a colour word.
constexpr uint16_t SourceColorChannel(uint64_t word, int channel) {
    return static_cast<uint16_t>(word >> (16 * channel));
}
