#pragma once
// A small scene class for the stand-in's own tests: a box whose size comes
// from a parameter block.

#include "platform/max/Max.h"

namespace testobjects {

enum { kSize, kCount, kOn, kColour, kName, kTarget, kTargets };

class TestBoxDesc;
TestBoxDesc* GetTestBoxDesc();
ParamBlockDesc2* GetTestBoxBlockDesc();

class TestBox : public SimpleObject2 {
public:
    TestBox();
    ~TestBox() override { --liveCount; }
    void BuildMesh(TimeValue t) override;
    Class_ID ClassID() override { return Class_ID(0x7e570001, 0x7e570002); }
    void GetClassName(MSTR& s, bool) const override { s = L"TestBox"; }
    RefTargetHandle Clone(RemapDir& remap) override;
    int buildCount = 0;
    static inline int liveCount = 0;
};

// Records every message it is told of.
class Listener : public ReferenceMaker {
public:
    explicit Listener(ReferenceTarget* target) { ReplaceReference(0, target); }
    ~Listener() override { DeleteAllRefs(); }
    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int) override { return target; }
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage message,
                               BOOL) override {
        messages.push_back(message);
        return REF_SUCCEED;
    }
    ReferenceTarget* target = nullptr;
    std::vector<RefMessage> messages;

protected:
    void SetReference(int, RefTargetHandle t) override { target = t; }
};

}  // namespace testobjects
