/*
 * Fills one table of function pointers with the rendering side's factory, material and colour
 * functions and passes it to SetRenderServices in a single call.
 */
#include "render/SimulatorRendering.h"

#include "render/DefaultMaterials.h"
#include "render/LiquidRenderInstance.h"
#include "simulator/LiquidSimulator.h"
#include "simulator/RenderServices.h"

namespace {
// Wraps the constructor in a plain function, since a constructor has no address to store; the
// caller gets a raw pointer to a new object.
VUtils::VRenderInstance* NewLiquidRenderInstance(QKLiquidSimulator* simulator, INode* node,
                                                 VUtils::VRayCore* core, int renderID) {
    return new QKLiquidRenderInstance(simulator, node, core, renderID);
}
}  // namespace

void InstallSimulatorRendering() {
    RenderServices services;
    services.newRenderInstance = &NewLiquidRenderInstance;
    services.createWaterMaterial = &CreateWaterMaterial;
    services.createWhitewaterMaterial = &CreateWhitewaterMaterial;
    services.setupLiquidMaterial = &SetupLiquidMaterial;
    services.liquidColors = &GetLiquidColors;
    SetRenderServices(services);
}
