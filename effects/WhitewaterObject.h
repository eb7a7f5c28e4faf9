#pragma once
// The whitewater object: shows and renders the spray, foam and bubbles of one
// liquid simulator (live or cached) or of one ocean's boat wakes. It makes no
// particles of its own: for each time it fetches its source's records of that
// frame, keeps those its settings select (by type, liquid and hashed
// percentages) as world-space points for the viewport, and builds small
// closed shapes of the same selection for renderers.

#include <cstdint>
#include <mutex>
#include <vector>

#include "effects/EffectClassIds.h"
#include "effects/WhitewaterSelection.h"
#include "platform/max/Max.h"
#include "platform/vray/VRenderObject.h"
#include "simulator/LiquidSimulator.h"

enum WhitewaterParam : ParamID {
    kWWSimulator = 0,
    kWWKind = 1,  // the older layout's settings, read only by the migration
    kWWSize = 2,
    kWWSprayScale = 3,
    kWWFoamScale = 4,
    kWWBubbleScale = 5,
    kWWSizeVar = 6,
    kWWSprayEnable = 7,
    kWWSprayAmount = 8,
    kWWSpraySize = 9,
    kWWSprayVar = 10,
    kWWFoamEnable = 11,
    kWWFoamAmount = 12,
    kWWFoamSize = 13,
    kWWFoamVar = 14,
    kWWBubbleEnable = 15,
    kWWBubbleAmount = 16,
    kWWBubbleSize = 17,
    kWWBubbleVar = 18,
    kWWMigrated = 19,
    kWWViewportPct = 20,
    kWWLiquidSource = 22,
};

// The enable, amount, size and variation parameters of spray, foam and
// bubbles, by type.
struct WhitewaterTypeParams {
    ParamID enable, amount, size, var;
};
inline constexpr WhitewaterTypeParams kWhitewaterTypeParams[df::kWhitewaterTypeCount] = {
    {kWWSprayEnable, kWWSprayAmount, kWWSpraySize, kWWSprayVar},
    {kWWFoamEnable, kWWFoamAmount, kWWFoamSize, kWWFoamVar},
    {kWWBubbleEnable, kWWBubbleAmount, kWWBubbleSize, kWWBubbleVar},
};

class QKLiquidWhitewater : public SimpleParticle, public VUtils::VRenderObject {
public:
    QKLiquidWhitewater();
    ~QKLiquidWhitewater() override;

    void DeleteThis() override { delete this; }
    void GetClassName(MSTR& s, bool localized = true) const override;
    SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
    Class_ID ClassID() override { return QK_LIQUID_WHITEWATER_CLASS_ID; }
    void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
    void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;
    int NumRefs() override { return 2; }
    RefTargetHandle GetReference(int i) override;
    int NumSubs() override { return 1; }
    Animatable* SubAnim(int i) override;
    int NumParamBlocks() override { return 1; }
    IParamBlock2* GetParamBlock(int i) override { return i == 0 ? block : nullptr; }
    IParamBlock2* GetParamBlockByID(short id) override;
    IOResult Load(ILoad* iload) override;
    RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle target, PartID& partID,
                               RefMessage message, BOOL propagate) override;
    RefTargetHandle Clone(RemapDir& remap) override;
    int Display(TimeValue t, INode* inode, ViewExp* vpt, int flags) override;
    void GetWorldBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) override;
    void GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) override;
    CreateMouseCallBack* GetCreateMouseCallBack() override;
    const MCHAR* GetObjectName(bool localized = true) const override;
    ObjectState Eval(TimeValue t) override;
    int CanConvertToType(Class_ID id) override;
    Object* ConvertToType(TimeValue t, Class_ID id) override;
    Mesh* GetRenderMesh(TimeValue t, INode* inode, View& view, BOOL& needDelete) override;
    float ParticleSize(TimeValue t, int i) override;
    TimeValue ParticleLife(TimeValue t, int i) override;
    void UpdateParticles(TimeValue t, INode* node) override;
    void BuildEmitter(TimeValue t, Mesh& emitter) override;
    void InvalidateUI() override;

    VUtils::VRenderInstance* newRenderInstance(INode* node, VUtils::VRayCore* core,
                                               int renderID) override;
    void deleteRenderInstance(VUtils::VRenderInstance* instance) override;

    IParamBlock2* block = nullptr;
    // The viewport's selection: world positions and, per particle, its life
    // in ticks, its effective type and its size variation value.
    std::vector<Point3> positions;
    std::vector<int32_t> lifeTicks;
    std::vector<uint8_t> types;
    std::vector<float> variation;
    Mesh renderMeshes[2];
    int32_t renderMeshIndex = 0;
    PlaybackFrameState playbackState;
    int32_t lastRenderFrame = -999999;
    // Guards the render meshes, the last render frame and the playback state.
    std::mutex meshMutex;
    TimeValue lastUpdateTime = TIME_NegInfinity;
    uint64_t lastUpdateKey = 0;
    Box3 particleBox;

protected:
    void SetReference(int i, RefTargetHandle target) override;
};

ClassDesc2* GetLiquidWhitewaterDesc();
ParamBlockDesc2* GetLiquidWhitewaterBlockDesc();

// The whitewater object a node holds as its base object, or null.
QKLiquidWhitewater* WhitewaterOfNode(INode* node);

// The selection settings of a whitewater block at t (the defaults without a
// block).
df::WhitewaterDisplaySettings GetWhitewaterDisplaySettings(IParamBlock2* block, TimeValue t);

// What changes the viewport's selection: the source node, the display
// settings and the liquid source, mixed as 64-bit FNV-1a.
uint64_t WhitewaterSourceKey(IParamBlock2* block, TimeValue t, INode* source);

// The older layout's settings converted once (nothing when `migrated` is on).
void MigrateWhitewaterBlock(IParamBlock2* block);

// The renderer's geometry of the whitewater node at t, which the render
// instance asks for at frame begin: the cached or wake records its settings
// keep, as shapes in the node's space. motionScale is the source's motion
// blur scale (1 for an ocean).
bool BuildWhitewaterRenderGeometry(INode* node, IParamBlock2* block, TimeValue t,
                                   df::FrameData& out, float& motionScale);

// The application's render mesh of the object at t; empty when nothing is
// kept or the counts exceed what a mesh holds.
void BuildWhitewaterMesh(QKLiquidWhitewater* object, TimeValue t, INode* node, Mesh& mesh);

// Bubbles of records read from a simulator's cache held in viscous liquid and
// fitted against the cached liquid surface.
void FitWhitewaterBubbles(INode* simulatorNode, IParamBlock2* simulatorBlock, int frame,
                          TimeValue t, std::vector<df::WhitewaterParticle>& records,
                          const df::WhitewaterDisplaySettings& settings);
