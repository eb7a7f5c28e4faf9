#pragma once
// What the simulator needs of rendering before the renderer's own geometry
// exists: the render instance it creates for the renderer, the camera
// shutter window of a frame and the default liquid material.

#include "platform/max/Max.h"
#include "platform/vray/VRenderObject.h"

// The render instance of one liquid node. It holds what it was made from;
// the render geometry comes with the renderer's own code.
class QKLiquidRenderInstance : public VUtils::VRenderInstance {
public:
    QKLiquidRenderInstance(VUtils::VRenderObject* renderObject, INode* node, VUtils::VRayCore* core,
                           int renderID);
    ~QKLiquidRenderInstance() override;

    VUtils::VRenderObject* RenderObject() const { return renderObject_; }
    INode* Node() const { return node_; }
    int RenderID() const { return renderID_; }
    // Instances alive in the process.
    static int LiveCount();

private:
    VUtils::VRenderObject* renderObject_;
    INode* node_;
    VUtils::VRayCore* core_;
    int renderID_;
};

// The tick window [lo, hi] around a frame that the active camera's shutter
// covers. The active view of this host has no physical camera, so the
// window is the frame itself with one tick of slack on each side.
void GetCameraShutterTicks(TimeValue t, int ticksPerFrame, int& lo, int& hi);

// Gives a node without a material the default liquid material "QK_Water".
void CreateWaterMaterial(INode* node);
