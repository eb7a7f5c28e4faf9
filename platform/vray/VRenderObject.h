#pragma once
// The renderer SDK's render objects: a scene object that renders through
// render instances derives from VRenderObject; the renderer binds it to a
// node (init) and asks it for one instance per node and render.

#include "platform/max/Node.h"

namespace VUtils {

class VRayCore;

class VRenderInstance {
public:
    virtual ~VRenderInstance() = default;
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
