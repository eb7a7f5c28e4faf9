#include "render/DefaultMaterials.h"

#include "platform/max/Interface.h"

namespace {

// The plain material the liquid gets where the renderer's own is missing.
class LiquidStandardMaterial : public Mtl {
public:
    Class_ID ClassID() override { return Class_ID(0x00000002, 0); }
    void GetClassName(MSTR& s, bool) const override { s = L"Standard"; }
};

}  // namespace

void CreateWaterMaterial(INode* node) {
    if (node == nullptr || node->GetMtl() != nullptr)
        return;
    auto* material = new LiquidStandardMaterial();
    material->SetName(MSTR(L"QK_Water"));
    node->SetMtl(material);
}

LiquidColors GetLiquidColors(INode*, TimeValue) {
    return LiquidColors();
}
