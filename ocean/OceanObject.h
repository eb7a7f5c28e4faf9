#pragma once
// The ocean scene object: a procedural geometric object whose mesh is the
// adaptive ocean surface, computed from its own FFT spectrum. The viewport
// gets a mesh of reduced detail, renderers one of full detail from a ring of
// four meshes, so a renderer can keep earlier motion samples while a new one
// is built. It owns the ocean's parameter block and the wake frames the wake
// run hands it, and every live ocean is listed in LiveOceanRegistry.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ocean/OceanChunks.h"
#include "ocean/OceanFFT.h"
#include "ocean/OceanParamIds.h"
#include "ocean/OceanWakeStore.h"
#include "platform/max/Max.h"
#include "simulator/LiquidSimulator.h"

inline const Class_ID QK_OCEAN_CLASS_ID(df::kOceanClassIdA, df::kOceanClassIdB);
inline constexpr int kOceanRenderMeshes = 4;

// The topology a mesh holds, so a rebuild with the same counts keeps its faces.
struct OceanTopologyKey {
    int32_t segments = -1;
    int32_t rings = -1;
};

class QKOceanObject : public SimpleObject2 {
public:
    QKOceanObject();
    ~QKOceanObject() override;

    void DeleteThis() override { delete this; }
    void GetClassName(MSTR& s, bool localized = true) const override;
    SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
    Class_ID ClassID() override { return QK_OCEAN_CLASS_ID; }
    void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
    void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;
    int RenderBegin(TimeValue t, ULONG flags = 0);
    int RenderEnd(TimeValue t);
    IOResult Load(ILoad* iload) override;
    RefTargetHandle Clone(RemapDir& remap) override;
    CreateMouseCallBack* GetCreateMouseCallBack() override;
    const MCHAR* GetObjectName(bool localized = true) const override;
    ObjectState Eval(TimeValue t) override;
    Object* ConvertToType(TimeValue t, Class_ID id) override;
    // A full-detail mesh from the ring of four. While a render is in
    // progress the meshes handed out in its current frame stay the
    // renderer's; when all four are, the caller gets a new mesh to delete.
    Mesh* GetRenderMesh(TimeValue t, INode* inode, View& view, BOOL& needDelete) override;
    void BuildMesh(TimeValue t) override;
    void InvalidateUI() override;

    // A render frame began: meshes handed out before it are free again.
    void ReleaseRenderMeshes();

    df::OceanSpectrum spectrum;
    // Held while any mesh of this ocean is built; guards the spectrum and
    // the meshes.
    std::mutex meshMutex;
    QKOceanWakeStore wakes;
    Mesh renderMeshes[kOceanRenderMeshes];
    OceanTopologyKey renderKeys[kOceanRenderMeshes];
    bool renderMeshInUse[kOceanRenderMeshes] = {};
    int32_t renderMeshIndex = 0;
    // Raised by RenderBegin, lowered by RenderEnd; renderers read it from
    // their own threads.
    std::atomic<int32_t> renderCount{0};
    PlaybackFrameState playbackState;
    bool materialCreated = false;
    OceanTopologyKey viewportKey;
    // The wake store's change count the viewport mesh was built at.
    uint64_t builtWakeChanges = 0;
    // How the mesh builds split their work over threads (tests and
    // benchmarks choose; the default is up to 16 threads).
    df::OceanChunkOptions chunkOptions;
};

// Every live ocean; touched on the UI thread only.
extern std::vector<QKOceanObject*> LiveOceanRegistry;

ClassDesc2* GetOceanDesc();
ParamBlockDesc2* GetOceanBlockDesc();

// The ocean a node holds as its base object, or null.
QKOceanObject* OceanOfNode(INode* node);

// Rebuilds mesh for time t: full detail when render is set, else the
// viewport detail. key is the topology the mesh holds (-1 forces a new
// one). False, with the mesh left empty, when the mesh cannot be built
// (element counts beyond the mesh's limits, or memory); nothing happens
// without a block. The caller holds the ocean's mesh mutex.
bool BuildOceanMesh(QKOceanObject* ocean, TimeValue t, Mesh& mesh, bool render,
                    OceanTopologyKey& key);

// Converts parameters saved in metres by older files into scene units, once.
void MigrateOceanUnits(IParamBlock2* block);
// Takes the scene's animation range as the wake and buoyancy range, once.
void InitOceanFrameRange(IParamBlock2* block);
// The wake and buoyancy frame range; never end < start.
void GetOceanFrameRange(IParamBlock2* block, int& start, int& end);
// Tells every whitewater object that follows the ocean node that it changed.
void NotifyOceanWhitewater(INode* oceanNode);
