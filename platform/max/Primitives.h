#pragma once
// The application's built-in geometry that scenes use around the plug-in's
// objects: a box (length along Y, width along X, height along Z, its base
// centred on the pivot), known to the class directory as "Box".

#include "platform/max/ClassDesc.h"
#include "platform/max/Object.h"

inline constexpr Class_ID BOXOBJ_CLASS_ID(0x00000010, 0);

enum BoxObjectParam : ParamID { kBoxLength = 0, kBoxWidth = 1, kBoxHeight = 2 };

class BoxObject : public SimpleObject2 {
public:
    BoxObject();
    Class_ID ClassID() override { return BOXOBJ_CLASS_ID; }
    void GetClassName(MSTR& s, bool) const override { s = L"Box"; }
    const MCHAR* GetObjectName(bool) const override { return L"Box"; }
    void BuildMesh(TimeValue t) override;
    RefTargetHandle Clone(RemapDir& remap) override;
};

ClassDesc2* GetBoxObjDesc();
