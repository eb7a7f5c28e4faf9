#pragma once
// Materials and maps: named reference targets. Concrete material classes
// (created by class id) give them parameter blocks and sub-materials.

#include "platform/max/Reference.h"

class MtlBase : public ReferenceTarget {
public:
    const MSTR& GetName() const { return name_; }
    void SetName(const MSTR& name) { name_ = name; }
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage,
                               BOOL) override {
        return REF_SUCCEED;
    }

private:
    MSTR name_;
};

class Mtl : public MtlBase {
public:
    SClass_ID SuperClassID() override { return MATERIAL_CLASS_ID; }
    virtual int NumSubMtls() { return 0; }
    virtual Mtl* GetSubMtl(int) { return nullptr; }
    virtual void SetSubMtl(int, Mtl*) {}
    virtual int NumSubTexmaps() { return 0; }
    virtual class Texmap* GetSubTexmap(int) { return nullptr; }
    virtual void SetSubTexmap(int, class Texmap*) {}
};

class Texmap : public MtlBase {
public:
    SClass_ID SuperClassID() override { return TEXMAP_CLASS_ID; }
};
