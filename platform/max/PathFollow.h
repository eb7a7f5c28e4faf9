#pragma once
// The application's Path Follow space warp: it drives particles along a
// shape node's path. Its settings live in a classic parameter block of
// fifteen numbers read by index (reference 0); the path is the shape node it
// references (reference 1). It gives no force field: systems that follow
// paths read the block and the path themselves.

#include "platform/max/ClassDesc.h"
#include "platform/max/Node.h"
#include "platform/max/Object.h"
#include "platform/max/ParamBlock.h"

inline constexpr Class_ID PATHFOLLOW_CLASS_ID(0x7ab83ab5, 0x5e1d34bd);

// The block's parameters: the type and the value at creation of each index.
// Times are in ticks; indices 2, 11 and 13 keep the block's layout and are
// read by nothing here.
inline constexpr int kPathFollowParamCount = 15;
struct PathFollowParamDef {
    ParamType2 type;
    float initial;  // times: frames, scaled by the ticks per frame at creation
    bool time;
};
inline constexpr PathFollowParamDef kPathFollowParams[kPathFollowParamCount] = {
    {TYPE_INT, 1.f, false},   {TYPE_FLOAT, 100.f, false}, {TYPE_FLOAT, 0.f, false},
    {TYPE_FLOAT, 0.f, false}, {TYPE_FLOAT, 0.f, false},   {TYPE_INT, 0.f, false},
    {TYPE_FLOAT, 0.f, false}, {TYPE_FLOAT, 0.f, false},   {TYPE_INT, 0.f, false},
    {TYPE_INT, 0.f, true},    {TYPE_INT, 100.f, true},    {TYPE_FLOAT, 0.f, false},
    {TYPE_INT, 100.f, true},  {TYPE_FLOAT, 0.f, false},   {TYPE_INT, 0.f, false}};

class PathFollowObject : public WSMObject {
public:
    PathFollowObject();

    Class_ID ClassID() override { return PATHFOLLOW_CLASS_ID; }
    void GetClassName(MSTR& s, bool) const override { s = L"Path Follow"; }
    const MCHAR* GetObjectName(bool) const override { return L"Path Follow"; }
    int NumRefs() override { return 2; }
    RefTargetHandle GetReference(int i) override;
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage,
                               BOOL) override {
        return REF_SUCCEED;
    }
    RefTargetHandle Clone(RemapDir& remap) override;

    IParamBlock* ParamBlock() { return pblock_; }
    INode* Path() { return path_; }
    // Points the warp at a shape node (null: no path).
    void SetPath(INode* node) { ReplaceReference(1, node); }

protected:
    void SetReference(int i, RefTargetHandle target) override;

private:
    IParamBlock* pblock_ = nullptr;
    INode* path_ = nullptr;
};

ClassDesc2* GetPathFollowDesc();
