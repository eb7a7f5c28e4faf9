#pragma once
// A container of indirect references: it keeps a list of targets (nodes, for
// example) that it neither owns nor hears changes from, and which it loses
// when they are deleted. It is itself a target that parameter blocks store.

#include <vector>

#include "platform/max/Reference.h"

class IIndirectRefTargContainer : public ReferenceTarget {
public:
    static IIndirectRefTargContainer* CreateInstance() { return new IIndirectRefTargContainer(); }

    int GetNumItems() const { return static_cast<int>(items_.size()); }
    ReferenceTarget* GetItem(int i) const {
        return i >= 0 && i < GetNumItems() ? items_[i] : nullptr;
    }
    void SetItem(int i, ReferenceTarget* target);
    int AppendItem(ReferenceTarget* target);
    void RemoveItem(int i);

    int NumRefs() override { return GetNumItems(); }
    RefTargetHandle GetReference(int i) override { return GetItem(i); }
    // Changes of the items do not travel through the container.
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage,
                               BOOL) override {
        return REF_STOP;
    }
    RefTargetHandle Clone(RemapDir& remap) override;
    Class_ID ClassID() override { return Class_ID(0x7C7E2A3B, 0x19A95B0E); }
    SClass_ID SuperClassID() override { return REF_TARGET_CLASS_ID; }
    void GetClassName(MSTR& s, bool) const override { s = L"IndirectReferenceContainer"; }

protected:
    void SetReference(int i, RefTargetHandle target) override {
        if (i >= 0 && i < GetNumItems())
            items_[i] = target;
    }

private:
    std::vector<ReferenceTarget*> items_;
};
