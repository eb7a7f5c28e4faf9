#include "simulator/RenderServices.h"

#include <algorithm>
#include <cmath>

namespace {

int gLiveRenderInstances = 0;

// The plain material the liquid gets where the renderer's own is missing.
class LiquidStandardMaterial : public Mtl {
public:
    Class_ID ClassID() override { return Class_ID(0x00000002, 0); }
    void GetClassName(MSTR& s, bool) const override { s = L"Standard"; }
};

}  // namespace

QKLiquidRenderInstance::QKLiquidRenderInstance(VUtils::VRenderObject* renderObject, INode* node,
                                               VUtils::VRayCore* core, int renderID)
    : renderObject_(renderObject), node_(node), core_(core), renderID_(renderID) {
    ++gLiveRenderInstances;
}

QKLiquidRenderInstance::~QKLiquidRenderInstance() {
    --gLiveRenderInstances;
}

int QKLiquidRenderInstance::LiveCount() {
    return gLiveRenderInstances;
}

void GetCameraShutterTicks(TimeValue, int ticksPerFrame, int& lo, int& hi) {
    const double offset = 0.0, duration = 1.0;
    lo = static_cast<int>(std::floor(std::min(offset, 0.0) * ticksPerFrame)) - 1;
    hi = static_cast<int>(std::ceil(std::max(offset + duration, 0.0) * ticksPerFrame)) + 1;
}

void CreateWaterMaterial(INode* node) {
    if (node == nullptr || node->GetMtl() != nullptr)
        return;
    auto* material = new LiquidStandardMaterial();
    material->SetName(MSTR(L"QK_Water"));
    node->SetMtl(material);
}
