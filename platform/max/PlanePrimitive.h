#pragma once
// The application's plane: a flat grid of quads (length along Y, width
// along X, centred on the pivot at z = 0), each split into two triangles,
// known to the class directory as "Plane".

#include "platform/max/ClassDesc.h"
#include "platform/max/Object.h"

inline constexpr Class_ID PLANE_CLASS_ID(0x81f1dfc, 0x77566f65);

enum PlaneObjectParam : ParamID {
    kPlaneLength = 0,
    kPlaneWidth = 1,
    kPlaneLengthSegments = 2,
    kPlaneWidthSegments = 3
};

class PlaneObject : public SimpleObject2 {
public:
    PlaneObject();
    Class_ID ClassID() override { return PLANE_CLASS_ID; }
    void GetClassName(MSTR& s, bool) const override { s = L"Plane"; }
    const MCHAR* GetObjectName(bool) const override { return L"Plane"; }
    void BuildMesh(TimeValue t) override;
    RefTargetHandle Clone(RemapDir& remap) override;
};

ClassDesc2* GetPlaneObjDesc();
