/*
 * Builds the warp object and the block that carries its settings, filled from the table
 * kPathFollowParams. The constructor installs a fresh block as reference 0, while reference 1, the
 * path, stays null until a node is set. SetReference stores each target under its own type, so the
 * index decides the cast.
 */
#include "platform/max/PathFollow.h"

#include "platform/max/Interface.h"

namespace {

class PathFollowClassDesc : public ClassDesc2 {
public:
    int IsPublic() override { return TRUE; }
    void* Create(BOOL) override { return new PathFollowObject(); }
    const MCHAR* ClassName() override { return L"Path Follow"; }
    const MCHAR* NonLocalizedClassName() override { return L"Path Follow"; }
    SClass_ID SuperClassID() override { return WSM_OBJECT_CLASS_ID; }
    Class_ID ClassID() override { return PATHFOLLOW_CLASS_ID; }
    const MCHAR* Category() override { return L"Particles Only"; }
};

IParamBlock* NewPathFollowBlock() {
    ParamBlockDescID desc[kPathFollowParamCount];
    // Each parameter's id equals its index, which keeps the block's order the same as the table's.
    for (int i = 0; i < kPathFollowParamCount; ++i)
        desc[i] = {kPathFollowParams[i].type, nullptr, TRUE, static_cast<DWORD>(i)};
    IParamBlock* block = CreateParameterBlock(desc, kPathFollowParamCount, 0);
    // Times in the table are frames and are scaled once, at creation: at 160 ticks per frame,
    // index 10 starts as 100 * 160 = 16000.
    const int ticksPerFrame = GetTicksPerFrame();
    for (int i = 0; i < kPathFollowParamCount; ++i) {
        const PathFollowParamDef& def = kPathFollowParams[i];
        block->SetValue(i, 0, def.time ? def.initial * ticksPerFrame : def.initial);
    }
    return block;
}

}  // namespace

ClassDesc2* GetPathFollowDesc() {
    static PathFollowClassDesc* desc = new PathFollowClassDesc();
    return desc;
}

PathFollowObject::PathFollowObject() {
    ReplaceReference(0, NewPathFollowBlock());
}

RefTargetHandle PathFollowObject::GetReference(int i) {
    if (i == 0)
        return pblock_;
    return i == 1 ? path_ : nullptr;
}

void PathFollowObject::SetReference(int i, RefTargetHandle target) {
    if (i == 0)
        pblock_ = static_cast<IParamBlock*>(target);
    else if (i == 1)
        path_ = static_cast<INode*>(target);
}

RefTargetHandle PathFollowObject::Clone(RemapDir& remap) {
    auto* clone = new PathFollowObject();
    // Replaces the default block made by the constructor, so the clone has its own copy of the
    // settings.
    clone->ReplaceReference(0, remap.CloneRef(pblock_));
    // The path is a scene node: the clone follows the same one.
    clone->ReplaceReference(1, path_);
    BaseClone(this, clone, remap);
    return clone;
}
