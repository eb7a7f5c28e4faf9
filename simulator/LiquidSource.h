#pragma once
// The liquid source: the scene object that says where liquid comes from (a
// sphere or box emitter at the node, a picked emitter mesh, or a container
// filled at the start frame). It renders nothing and shows a wire glyph.

#include "platform/max/Max.h"

constexpr Class_ID QK_LIQUID_SOURCE_CLASS_ID(0x6d110001, 0x4a220001);

// Parameter ids of the source's block (block 0, "Parameters").
enum LiquidSourceParam : ParamID {
    kSrcShape = 0,
    kSrcSize = 1,
    kSrcVelX = 2,
    kSrcVelY = 3,
    kSrcVelZ = 4,
    kSrcEnabled = 5,
    kSrcFlow = 6,
    kSrcMeshNode = 7,
    kSrcSurfaceMode = 8,
    kSrcNormalSpeed = 9,
    kSrcFillPercent = 10,
    kSrcLiquidColor = 11,
    kSrcLiquidMaterial = 12,
    kSrcColorNumber = 13,
};

// Source shapes.
enum LiquidSourceShape { kShapeSphere = 0, kShapeBox = 1, kShapeMesh = 2, kShapeContainer = 3 };

class QKLiquidSource : public SimpleObject2 {
public:
    QKLiquidSource();
    ~QKLiquidSource() override;

    void DeleteThis() override { delete this; }
    void GetClassName(MSTR& s, bool localized = true) const override;
    SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
    Class_ID ClassID() override { return QK_LIQUID_SOURCE_CLASS_ID; }
    void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
    void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;
    IOResult Load(ILoad* iload) override;
    RefTargetHandle Clone(RemapDir& remap) override;
    int HitTest(TimeValue t, INode* inode, int type, int crossing, int flags, IPoint2* p,
                ViewExp* vpt) override;
    int Display(TimeValue t, INode* inode, ViewExp* vpt, int flags) override;
    void GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) override;
    CreateMouseCallBack* GetCreateMouseCallBack() override;
    const MCHAR* GetObjectName(bool localized = true) const override;
    void BuildMesh(TimeValue t) override;
    void InvalidateUI() override;

    // Number of sources alive in the process.
    static int LiveCount();
};

ClassDesc2* GetLiquidSourceDesc();
ParamBlockDesc2* GetLiquidSourceBlockDesc();

// The colour number 0 to 3 of a source's block at t; 0 without a block or
// while unassigned.
int GetSourceColorNumber(IParamBlock2* block, TimeValue t);

// The wire glyph of a source of `shape` and size `r`, in object space.
void DrawSourceGlyph(GraphicsWindow* gw, int shape, float r);

// Enables the rollout controls that the current shape uses.
void EnableSourceControls(HWND hwnd, IParamMap2* map);

// Rebuilds the liquid materials of the simulators that list `source`.
void RefreshLiquidMaterials(INode* source);
// How many refreshes were asked for (a source in a scene changed colour number).
int LiquidMaterialRefreshRequests();
