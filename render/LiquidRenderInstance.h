#pragma once
// The render instance of one liquid node: at every frame begin it reads the
// frame's cache file, post-processes the surface as the viewport does and
// turns it into render mesh data; its geometry hook registers the mesh with
// the ray server as a static primitive, or as a moving one with two
// transform samples under motion blur; at frame end it removes it when the
// renderer clears geometry. Between the geometry hook and frame end the
// renderer's threads ask it shading queries; those only read.

#include "platform/max/Max.h"
#include "platform/vray/RayServer.h"
#include "platform/vray/ShadeContext.h"
#include "platform/vray/VRayCore.h"
#include "platform/vray/VRenderObject.h"
#include "render/RenderMeshData.h"

class QKLiquidRenderInstance : public VUtils::VRenderInstance, public VUtils::GeometryGenerator {
public:
    QKLiquidRenderInstance(VUtils::VRenderObject* renderObject, INode* node, VUtils::VRayCore* core,
                           int renderID);
    ~QKLiquidRenderInstance() override;
    QKLiquidRenderInstance(const QKLiquidRenderInstance&) = delete;
    QKLiquidRenderInstance& operator=(const QKLiquidRenderInstance&) = delete;

    void frameBegin(TimeValue t, VUtils::VRayCore* core) override;
    void compileGeometry(VUtils::VRayCore* core) override;
    void frameEnd(VUtils::VRayCore* core) override;

    // Shading queries of a hit on this instance's mesh.
    uint32_t getMaterialID(const VUtils::ShadeContext& sc) const override;
    // Corner values of map channel 0 (colour) or 2..4 (mask weights); 1 when
    // answered, else 0 with three zero vectors.
    int getMapChannelCorners(const VUtils::ShadeContext& sc, int channel,
                             VUtils::Vector out[3]) const;
    // World-space velocity (per second of the shutter's motion) at the hit.
    VUtils::Vector getHitVelocity(const VUtils::ShadeContext& sc) const;
    VUtils::Vector worldToObjectPoint(const VUtils::Vector& p) const { return inverse_.Point(p); }
    VUtils::Vector worldToObjectVector(const VUtils::Vector& v) const {
        return inverse_.Direction(v);
    }
    VUtils::Vector objectToWorldPoint(const VUtils::Vector& p) const { return transform_.Point(p); }
    VUtils::Vector objectToWorldVector(const VUtils::Vector& v) const {
        return transform_.Direction(v);
    }
    const VUtils::Transform& nodeTransform() const { return transform_; }
    const VUtils::Transform& inverseTransform() const { return inverse_; }

    const QKSimMeshInterface& meshData() const { return meshData_; }
    bool isMoving() const { return moving_; }
    int sampleCount() const { return static_cast<int>(samples_.size()); }
    const VUtils::Transform& sample(int i) const { return samples_[i]; }
    // The primitive registered with the ray server, or null.
    const VUtils::GeometryPrimitive* addedPrimitive() const { return added_; }
    // The cache frame the last frame begin read (-1: none).
    int lastFrame() const { return lastFrame_; }

    VUtils::VRenderObject* RenderObject() const { return getRenderObject(); }
    INode* Node() const { return getNode(); }
    int RenderID() const { return getRenderID(); }
    // Instances alive in the process.
    static int LiveCount();

private:
    bool ReadFrame(TimeValue t, df::FrameData& frame, float& motionScale);
    void RemovePrimitive();

    QKSimMeshInterface meshData_;
    Mesh emptyMesh_;
    bool moving_ = false;
    std::vector<VUtils::Transform> samples_;
    VUtils::Transform transform_;
    VUtils::Transform inverse_;
    VUtils::StaticMeshInterfacePrimitive staticPrimitive_;
    VUtils::MovingMeshInterfacePrimitive movingPrimitive_;
    VUtils::GeometryPrimitive* added_ = nullptr;
    VUtils::RayServer* addedTo_ = nullptr;
    int lastFrame_ = -1;
};

// The render instance of a node, made for the renderer; null when the
// allocation fails.
QKLiquidRenderInstance* CreateLiquidRenderInstance(INode* node, VUtils::VRayCore* core,
                                                   int renderID, void*,
                                                   VUtils::VRenderObject* renderObject);

// The cache frame read at tick time t: t / ticks per frame rounded half away
// from zero, 0 when ticks per frame < 1.
int RenderCacheFrame(TimeValue t, int ticksPerFrame);

// The renderer's transform of a node transform with the scene offset
// removed; false when the result is not finite.
bool RenderTransform(const Matrix3& tm, const double sceneOffset[3], VUtils::Transform& out);
// The inverse of an object-to-world transform; false (identity written)
// when the determinant is 0 or the result is not finite.
bool InverseTransform(const VUtils::Transform& tm, VUtils::Transform& out);
