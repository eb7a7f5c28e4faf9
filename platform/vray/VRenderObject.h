#pragma once
// The renderer SDK's render objects: a scene object that renders through
// render instances derives from VRenderObject; the renderer binds it to a
// node (init) and asks it for one instance per node and render.

#include <string>

#include "platform/max/Mesh.h"
#include "platform/max/Node.h"

namespace VUtils {

class VRayCore;
class VRenderObject;

// One node's part of a render. The renderer calls, for every frame,
// frameBegin, then compileGeometry (the geometry hook), then frameEnd.
class VRenderInstance {
public:
    virtual ~VRenderInstance() = default;
    void init(VRenderObject* renderObject, INode* node, VRayCore* core, int renderID) {
        renderObject_ = renderObject, node_ = node, core_ = core, renderID_ = renderID;
    }
    virtual void renderBegin(TimeValue, VRayCore*) {}
    virtual void frameBegin(TimeValue t, VRayCore*) { frameTime_ = t; }
    virtual void compileGeometry(VRayCore*) {}
    virtual void frameEnd(VRayCore*) {}
    virtual void renderEnd(VRayCore*) {}

    VRenderObject* getRenderObject() const { return renderObject_; }
    INode* getNode() const { return node_; }
    int getRenderID() const { return renderID_; }
    TimeValue getFrameTime() const { return frameTime_; }
    // The node's user-defined property of that name; false when the node
    // has none (or there is no node).
    bool getUserProperty(const wchar_t* name, std::wstring& value) const {
        MSTR text;
        if (node_ == nullptr || name == nullptr || !node_->GetUserPropString(MSTR(name), text))
            return false;
        value = text.str();
        return true;
    }
    // The application-side mesh of the instance (the renderer's geometry
    // comes from the primitives instead).
    Mesh* mesh = nullptr;

private:
    VRenderObject* renderObject_ = nullptr;
    INode* node_ = nullptr;
    VRayCore* core_ = nullptr;
    int renderID_ = -1;
    TimeValue frameTime_ = 0;
};

class VRenderObject {
public:
    virtual ~VRenderObject() = default;
    // The renderer binds the object to the node it renders.
    virtual int init(const ObjectState&, INode* node, VRayCore*) {
        node_ = node;
        return 1;
    }
    virtual VRenderInstance* newRenderInstance(INode* node, VRayCore* core, int renderID) = 0;
    virtual void deleteRenderInstance(VRenderInstance* instance) = 0;
    INode* getNode() const { return node_; }

private:
    INode* node_ = nullptr;
};

}  // namespace VUtils
