#pragma once
// The shading interfaces the renderer asks a render instance for by id
// (newInterface): each reports its id and name and the plug-in object that
// owns it.

#include <cstdint>

#include "platform/vray/RayServer.h"
#include "platform/vray/ShadeContext.h"

namespace VUtils {

constexpr int EXT_MAPPED_SURFACE = 0x77780010;
constexpr int EXT_SURFACE_USER_ATTRIBUTES = 0x785931e9;
constexpr int EXT_DEFAULT_SHADE_INSTANCE = static_cast<int>(0xffff0001u);
constexpr int EXT_OBJECT_SHADE_INSTANCE = 0x77915061;
constexpr int EXT_OBJECT_SHADE_INSTANCE_TRANSFORMS = 0x7894b129;
constexpr int EXT_SURFACE_INFO = 0x77790010;

class PluginInterface {
public:
    virtual ~PluginInterface() = default;
    virtual int getInterfaceID() const = 0;
    virtual const char* getInterfaceName() const = 0;
    // The plug-in object the interface belongs to.
    virtual GeometryGenerator* getPlugin() const = 0;
};

class MappedSurface : public PluginInterface {
public:
    // Corner values of a map channel for the hit face; 1 when answered.
    virtual int getMapChannelCorners(const ShadeContext& sc, int channel, Vector out[3]) const = 0;
};

class VRaySurfaceUserAttributes : public PluginInterface {};

class DefaultVRayShadeInstance : public PluginInterface {};

class ObjectShadeInstance : public PluginInterface {
public:
    virtual Vector getBasePt(const ShadeContext& sc) const = 0;
    virtual Vector worldToObjectVec(const Vector& v) const = 0;
    virtual Vector worldToObjectPt(const Vector& p) const = 0;
    virtual Vector objectToWorldVec(const Vector& v) const = 0;
    virtual Vector objectToWorldPt(const Vector& p) const = 0;
    virtual Vector getVelocity(const ShadeContext& sc) const = 0;
};

class ObjectShadeInstanceTransforms : public PluginInterface {
public:
    virtual Transform getWorldToObjectTransform() const = 0;
    virtual Transform getObjectToWorldTransform() const = 0;
};

class SurfaceInfoInterface : public PluginInterface {
public:
    virtual uint32_t getSurfaceMaterialID(const ShadeContext& sc) const = 0;
    // What the surface offers the renderer (7: every property).
    virtual int getSurfaceFlags() const { return 7; }
};

}  // namespace VUtils
