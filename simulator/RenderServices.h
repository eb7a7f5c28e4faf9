#pragma once
// What the simulator needs of rendering: the render instance the renderer
// asks the simulator for, the default materials a new or running simulator
// gets, and the liquid colours of its material for the viewport. Rendering
// reads the simulator, so the simulator does not link it: the plug-in
// installs rendering's functions when it loads. Without them a simulator
// renders nothing, keeps its node's material and shows the default colours.

#include "platform/max/Max.h"
#include "platform/vray/VRayCore.h"
#include "platform/vray/VRenderObject.h"
#include "render/CameraShutter.h"
#include "render/LiquidColors.h"

class QKLiquidSimulator;

struct RenderServices {
    VUtils::VRenderInstance* (*newRenderInstance)(QKLiquidSimulator* simulator, INode* node,
                                                  VUtils::VRayCore* core, int renderID) = nullptr;
    void (*createWaterMaterial)(INode* node) = nullptr;
    void (*createWhitewaterMaterial)(INode* node) = nullptr;
    void (*setupLiquidMaterial)(INode* node, IParamBlock2* simulatorBlock, TimeValue t) = nullptr;
    LiquidColors (*liquidColors)(INode* node, TimeValue t) = nullptr;
};
void SetRenderServices(const RenderServices& services);

// The installed functions, or what a simulator does without rendering.
VUtils::VRenderInstance* NewSimulatorRenderInstance(QKLiquidSimulator* simulator, INode* node,
                                                    VUtils::VRayCore* core, int renderID);
void GiveWaterMaterial(INode* node);
void GiveWhitewaterMaterial(INode* node);
void SetupSimulatorMaterial(INode* node, IParamBlock2* simulatorBlock, TimeValue t);
LiquidColors SimulatorLiquidColors(INode* node, TimeValue t);
