#pragma once
// The shading interfaces the renderer asks a render instance for by id
// (newInterface): each reports its id and name and the plug-in object that
// owns it.

#include <cstdint>
#include <string>

#include "platform/vray/RayServer.h"
#include "platform/vray/ShadeContext.h"

namespace VUtils {

constexpr int EXT_MAPPED_SURFACE = 0x77780010;
constexpr int EXT_SURFACE_USER_ATTRIBUTES = 0x785931e9;
constexpr int EXT_DEFAULT_SHADE_INSTANCE = static_cast<int>(0xffff0001u);
constexpr int EXT_OBJECT_SHADE_INSTANCE = 0x77915061;
constexpr int EXT_OBJECT_SHADE_INSTANCE_TRANSFORMS = 0x7894b129;
constexpr int EXT_SURFACE_INFO = 0x77790010;

// What the renderer's shading asks of the object a ray hit: map channel
// values at the hit face's corners and the directions in which a map
// channel's coordinates grow.
class DefaultShadeData {
public:
    virtual ~DefaultShadeData() = default;
    // Corner values of a map channel for the hit face; 1 when answered,
    // else 0 with three zero vectors.
    virtual int getMapChannelCorners(const ShadeContext& sc, int channel, Vector out[3]) const;
    // The world directions in which the channel's u, v and w grow across the
    // hit face (w along the face's normal); with flags bit 0 each of unit
    // length. Without the channel's values, or for a face the coordinates
    // do not span, a frame around the face's normal.
    virtual void getUVWbases(const ShadeContext& sc, int channel, Vector bases[3], int flags) const;
};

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

class VRaySurfaceUserAttributes : public PluginInterface {
public:
    // An id the renderer's surface render elements tell surfaces apart by.
    virtual int getSurfaceID(const ShadeContext&) const { return 0; }
    // The text of the object's user property of that name; false when the
    // object has none.
    virtual bool getUserProperty(const ShadeContext& sc, const wchar_t* name,
                                 std::wstring& value) const = 0;
    // How many user attributes the surface carries besides its properties.
    virtual int getNumUserAttributes() const { return 0; }
};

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
