// Colour numbers of liquid sources: reading them, refreshing materials when
// one changes, and numbering sources that were saved without one.

#include <algorithm>

#include "simulator/LiquidSourceParts.h"

namespace {
// The file being loaded and the next colour in its sequence.
ILoad* gColorLoad = nullptr;
int gColorCounter = 0;

// A loader may be made at the address of the previous file's loader, so the
// opening of each file also starts a new sequence.
void ForgetColorLoad(void*, NotifyInfo*) {
    gColorLoad = nullptr;
}

struct ColorLoadReset {
    ColorLoadReset() { RegisterNotification(ForgetColorLoad, nullptr, NOTIFY_FILE_PRE_OPEN); }
    ~ColorLoadReset() { UnRegisterNotification(ForgetColorLoad, nullptr, NOTIFY_FILE_PRE_OPEN); }
};
ColorLoadReset gColorLoadReset;
}  // namespace

int GetSourceColorNumber(IParamBlock2* block, TimeValue t) {
    if (block == nullptr)
        return 0;
    int v = block->GetInt(kSrcColorNumber, t);
    return v >= 0 ? std::min(v, 3) : 0;
}

int FindNode::proc(ReferenceMaker* maker) {
    if (maker != nullptr && maker->SuperClassID() == BASENODE_CLASS_ID) {
        node = static_cast<INode*>(maker);
        return DEP_ENUM_HALT;
    }
    return DEP_ENUM_CONTINUE;
}

void QKSrcColorNumberAccessor::PostSet(const PB2Value&, ReferenceMaker* owner, ParamID id, int,
                                       TimeValue) {
    if (id != kSrcColorNumber || owner == nullptr || !owner->IsRefTarget())
        return;
    FindNode finder;
    static_cast<ReferenceTarget*>(owner)->DoEnumDependents(&finder);
    if (finder.node != nullptr)
        RefreshLiquidMaterials(finder.node);
}

void QKSourceColorNumberPostLoadCB::proc(ILoad* iload) {
    if (iload != gColorLoad) {
        gColorLoad = iload;
        gColorCounter = 0;
    }
    IParamBlock2* block = source_ ? source_->pblock2 : nullptr;
    if (block != nullptr && block->GetInt(kSrcColorNumber, 0) < 0) {
        block->SetValue(kSrcColorNumber, 0, gColorCounter % 4);
        ++gColorCounter;
    }
    delete this;
}
