/*
 * Forwards the simulator's rendering requests through one module-wide set of function pointers.
 * SetRenderServices fills the set, and until then its pointers are null and the wrappers fall back
 * to a null instance, no action or default colours.
 */
#include "simulator/RenderServices.h"

namespace {
RenderServices gRender;
}  // namespace

void SetRenderServices(const RenderServices& services) {
    // Replaces the whole set, not just the pointers that are filled in: one left null in
    // `services` switches that function off, and a default RenderServices brings back the state
    // before installation. There is no lock around the copy or the calls.
    gRender = services;
}

VUtils::VRenderInstance* NewSimulatorRenderInstance(QKLiquidSimulator* simulator, INode* node,
                                                    VUtils::VRayCore* core, int renderID) {
    // Null comes back both without an installed function and when that function itself returns
    // null, so the result alone does not tell the two apart.
    return gRender.newRenderInstance != nullptr
               ? gRender.newRenderInstance(simulator, node, core, renderID)
               : nullptr;
}

void GiveWaterMaterial(INode* node) {
    if (gRender.createWaterMaterial != nullptr)
        gRender.createWaterMaterial(node);
}

void GiveWhitewaterMaterial(INode* node) {
    if (gRender.createWhitewaterMaterial != nullptr)
        gRender.createWhitewaterMaterial(node);
}

void SetupSimulatorMaterial(INode* node, IParamBlock2* simulatorBlock, TimeValue t) {
    if (gRender.setupLiquidMaterial != nullptr)
        gRender.setupLiquidMaterial(node, simulatorBlock, t);
}

LiquidColors SimulatorLiquidColors(INode* node, TimeValue t) {
    return gRender.liquidColors != nullptr ? gRender.liquidColors(node, t) : LiquidColors{};
}
