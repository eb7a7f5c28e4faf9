#pragma once
// The liquid simulator: the box-shaped simulation domain (its base centred on
// the pivot) whose parameter block holds every simulation, meshing and display
// setting, the lists of sources, colliders and forces, and the cache location.
// It renders through render instances of the renderer SDK.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/max/Max.h"
#include "platform/vray/VRenderObject.h"
#include "simulator/SimulatorParamIds.h"
#include "surface/DisplayMesh.h"
#include "surface/FrameData.h"

// The state each caller of PlaybackCacheFrame keeps between calls.
struct PlaybackFrameState {
    std::uint64_t epoch = 0;
    std::int32_t held = -1;
    std::int32_t last = -1;
};

class QKLiquidSimulator : public SimpleObject2, public VUtils::VRenderObject {
public:
    QKLiquidSimulator();
    ~QKLiquidSimulator() override;

    void DeleteThis() override { delete this; }
    void GetClassName(MSTR& s, bool localized = true) const override;
    SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
    Class_ID ClassID() override { return QK_LIQUID_SIMULATOR_CLASS_ID; }
    void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
    void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;
    int RenderBegin(TimeValue t, ULONG flags = 0);
    int RenderEnd(TimeValue t);
    Interval GetTimeRange();
    IOResult Load(ILoad* iload) override;
    RefTargetHandle Clone(RemapDir& remap) override;
    CreateMouseCallBack* GetCreateMouseCallBack() override;
    const MCHAR* GetObjectName(bool localized = true) const override;
    void BuildMesh(TimeValue t) override;
    void InvalidateUI() override;

    // Viewport mesh and display (SimulatorDisplay.cpp, SimulatorViewport.cpp).
    Mesh* GetRenderMesh(TimeValue t, INode* inode, View& view, BOOL& needDelete) override;
    ObjectState Eval(TimeValue t) override;
    Object* ConvertToType(TimeValue t, Class_ID obtype) override;
    Interval ChannelValidity(TimeValue t, int channel) override;
    Interval ObjectValidity(TimeValue t) override;
    void GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) override;
    void GetWorldBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) override;
    void GetDeformBBox(TimeValue t, Box3& box, Matrix3* tm = nullptr, BOOL useSel = FALSE) override;
    int HitTest(TimeValue t, INode* inode, int type, int crossing, int flags, IPoint2* p,
                ViewExp* vpt) override;
    int Display(TimeValue t, INode* inode, ViewExp* vpt, int flags) override;
    static void DrawDomainBox(GraphicsWindow* gw, float hx, float hy, float z);
    // Adds the domain corners at t, under tm when given.
    void ExtendBoxByDomain(TimeValue t, const Matrix3* tm, Box3& box);
    // The mesh shows the other detail than the render state asks for.
    bool IsDisplayDetailStale(TimeValue t);
    // A render or a render mesh is being made: full detail, render frames.
    bool InRenderState();

    VUtils::VRenderInstance* newRenderInstance(INode* node, VUtils::VRayCore* core,
                                               int renderID) override;
    void deleteRenderInstance(VUtils::VRenderInstance* instance) override;

    // Display state (a cache only; nothing of it is saved).
    bool meshBuilt = false;
    std::int32_t shownFrame = -999999;
    std::int32_t smoothingKey = -1;
    std::wstring shownPath;
    bool renderMeshInProgress = false;
    // The display frame, its decimated copy and the decimation key.
    df::DisplayMeshState display;
    bool decimatedShown = false;
    bool builtInRenderState = false;
    std::int32_t renderDepth = 0;
    Mesh renderMeshes[2];
    std::int32_t renderMeshIndex = 0;
    Object* evaluationRing[8] = {};
    std::int32_t ringIndex = 0;
    PlaybackFrameState frameChoice;
};

ClassDesc2* GetLiquidSimulatorDesc();
ParamBlockDesc2* GetLiquidSimulatorBlockDesc();

// Every live simulator, in construction order.
extern std::vector<QKLiquidSimulator*> gLiveSimulators;
// True while a scene file is being opened.
bool IsSceneLoading();

// The render situation shared by every simulator.
struct SimRenderState {
    bool rendering = false;
    bool renderFrameKnown = false;
    std::int32_t renderFrame = 0;
    std::uint64_t epoch = 0;
};
const SimRenderState& GetSimRenderState();

// Notifications, timer and callbacks registered by the first simulator.
void SimNotifyProc(void* param, NotifyInfo* info);
void PlaybackWatchTimerProc(HWND hwnd, UINT msg, UINT_PTR id, DWORD time);
// The callbacks the first simulator registered (null before that).
TimeChangeCallback* GetSimTimeChangeCallback();
ViewportDisplayCallback* GetSimBoxViewportCallback();

void RefreshSimForRenderState(QKLiquidSimulator* sim);
void InvalidateSimDisplay(QKLiquidSimulator* sim);

bool IsInteractiveRenderActive();
bool IsPlaybackOrRendering();
bool IsRenderFrameStale(int frame);
float MotionBlurScale(IParamBlock2* block, TimeValue t);
float SimSpeedFactor(IParamBlock2* block, TimeValue t);
// Chooses the cached frame to show at t while rendering or away from the
// time slider; false when the caller uses its own rule.
bool PlaybackCacheFrame(int t, int tpf, int& frame, PlaybackFrameState& state);

// The collider list mirrored in `collider_refs`.
void SyncColliderRefs(IParamBlock2* block);
void RestoreColliderRefs(IParamBlock2* block);

// Node lookups.
INode* FindSimulatorNode(QKLiquidSimulator* sim);
INode* FindDependentNode(ReferenceTarget* target, int depth);
std::vector<INode*> GetSimulatorNodes(Object* object);

// The simulator of a node (its base object), or null.
QKLiquidSimulator* SimulatorOfNode(INode* node);
