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
#include "platform/vray/ShadeInterfaces.h"
#include "platform/vray/VRayCore.h"
#include "platform/vray/VRenderObject.h"
#include "render/RenderMeshData.h"

class QKLiquidRenderInstance : public VUtils::VRenderInstance,
                               public VUtils::GeometryGenerator,
                               public VUtils::DefaultShadeData {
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
                             VUtils::Vector out[3]) const override;
    // The channel's bases of unit length across the hit face, the third the
    // shading normal, turned round when the ray hit the face's back.
    void getUVWbases(const VUtils::ShadeContext& sc, int channel, VUtils::Vector bases[3],
                     int flags) const override;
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

    // The shading interface of that id, or null.
    VUtils::PluginInterface* newInterface(int id);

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
    // The interface sub-objects: each answers from its owner.
    struct Mapped : VUtils::MappedSurface {
        QKLiquidRenderInstance* owner;
        explicit Mapped(QKLiquidRenderInstance* o) : owner(o) {}
        int getInterfaceID() const override { return VUtils::EXT_MAPPED_SURFACE; }
        const char* getInterfaceName() const override { return "EXT_MAPPED_SURFACE"; }
        VUtils::GeometryGenerator* getPlugin() const override { return owner; }
        int getMapChannelCorners(const VUtils::ShadeContext& sc, int channel,
                                 VUtils::Vector out[3]) const override {
            return owner->getMapChannelCorners(sc, channel, out);
        }
    };
    struct UserAttributes : VUtils::VRaySurfaceUserAttributes {
        QKLiquidRenderInstance* owner;
        explicit UserAttributes(QKLiquidRenderInstance* o) : owner(o) {}
        int getInterfaceID() const override { return VUtils::EXT_SURFACE_USER_ATTRIBUTES; }
        const char* getInterfaceName() const override { return "EXT_SURFACE_USER_ATTRIBUTES"; }
        VUtils::GeometryGenerator* getPlugin() const override { return owner; }
        bool getUserProperty(const VUtils::ShadeContext&, const wchar_t* name,
                             std::wstring& value) const override {
            return owner->getUserProperty(name, value);
        }
    };
    struct DefaultShade : VUtils::DefaultVRayShadeInstance {
        QKLiquidRenderInstance* owner;
        explicit DefaultShade(QKLiquidRenderInstance* o) : owner(o) {}
        int getInterfaceID() const override { return VUtils::EXT_DEFAULT_SHADE_INSTANCE; }
        const char* getInterfaceName() const override { return "EXT_DEFAULT_SHADE_INSTANCE"; }
        VUtils::GeometryGenerator* getPlugin() const override { return owner; }
    };
    struct ObjectShade : VUtils::ObjectShadeInstance {
        QKLiquidRenderInstance* owner;
        explicit ObjectShade(QKLiquidRenderInstance* o) : owner(o) {}
        int getInterfaceID() const override { return VUtils::EXT_OBJECT_SHADE_INSTANCE; }
        const char* getInterfaceName() const override { return "EXT_OBJECT_SHADE_INSTANCE"; }
        VUtils::GeometryGenerator* getPlugin() const override { return owner; }
        VUtils::Vector getBasePt(const VUtils::ShadeContext& sc) const override {
            return owner->worldToObjectPoint(sc.worldPoint);
        }
        VUtils::Vector worldToObjectVec(const VUtils::Vector& v) const override {
            return owner->worldToObjectVector(v);
        }
        VUtils::Vector worldToObjectPt(const VUtils::Vector& p) const override {
            return owner->worldToObjectPoint(p);
        }
        VUtils::Vector objectToWorldVec(const VUtils::Vector& v) const override {
            return owner->objectToWorldVector(v);
        }
        VUtils::Vector objectToWorldPt(const VUtils::Vector& p) const override {
            return owner->objectToWorldPoint(p);
        }
        VUtils::Vector getVelocity(const VUtils::ShadeContext& sc) const override {
            return owner->getHitVelocity(sc);
        }
    };
    struct Transforms : VUtils::ObjectShadeInstanceTransforms {
        QKLiquidRenderInstance* owner;
        explicit Transforms(QKLiquidRenderInstance* o) : owner(o) {}
        int getInterfaceID() const override { return VUtils::EXT_OBJECT_SHADE_INSTANCE_TRANSFORMS; }
        const char* getInterfaceName() const override {
            return "EXT_OBJECT_SHADE_INSTANCE_TRANSFORMS";
        }
        VUtils::GeometryGenerator* getPlugin() const override { return owner; }
        VUtils::Transform getWorldToObjectTransform() const override {
            return owner->inverseTransform();
        }
        VUtils::Transform getObjectToWorldTransform() const override {
            return owner->nodeTransform();
        }
    };
    struct SurfaceInfo : VUtils::SurfaceInfoInterface {
        QKLiquidRenderInstance* owner;
        explicit SurfaceInfo(QKLiquidRenderInstance* o) : owner(o) {}
        int getInterfaceID() const override { return VUtils::EXT_SURFACE_INFO; }
        const char* getInterfaceName() const override { return "EXT_SURFACE_INFO"; }
        VUtils::GeometryGenerator* getPlugin() const override { return owner; }
        uint32_t getSurfaceMaterialID(const VUtils::ShadeContext& sc) const override {
            return owner->getMaterialID(sc);
        }
    };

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
    Mapped mapped_{this};
    UserAttributes userAttributes_{this};
    DefaultShade defaultShade_{this};
    ObjectShade objectShade_{this};
    Transforms transforms_{this};
    SurfaceInfo surfaceInfo_{this};
};

// The render instance of a node, made for the renderer; null when the
// allocation fails.
QKLiquidRenderInstance* CreateLiquidRenderInstance(INode* node, VUtils::VRayCore* core,
                                                   int renderID, void*,
                                                   VUtils::VRenderObject* renderObject);

// Builds a whitewater node's render geometry at t (its object's block 0):
// true when a frame was obtained; motionScale is the source's motion blur
// scale. The whitewater object, which reads the renderer's code rather than
// the other way round, installs it; without it a whitewater node renders
// nothing.
using WhitewaterGeometryBuilder = bool (*)(INode* node, IParamBlock2* block, TimeValue t,
                                           df::FrameData& out, float& motionScale);
void SetWhitewaterGeometryBuilder(WhitewaterGeometryBuilder builder);

// The cache frame read at tick time t: t / ticks per frame rounded half away
// from zero, 0 when ticks per frame < 1.
int RenderCacheFrame(TimeValue t, int ticksPerFrame);

// The renderer's transform of a node transform with the scene offset
// removed; false when the result is not finite.
bool RenderTransform(const Matrix3& tm, const double sceneOffset[3], VUtils::Transform& out);
// The inverse of an object-to-world transform; false (identity written)
// when the determinant is 0 or the result is not finite.
bool InverseTransform(const VUtils::Transform& tm, VUtils::Transform& out);
