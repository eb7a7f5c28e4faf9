#pragma once
// The wetmap modifier QK_Wetmap: marks where the cached liquid of one liquid
// simulator has touched a mesh and lets that wetness dry over time, as a
// grey value per vertex in a map channel. Cache files are the only source;
// each node keeps its own cache of per-frame contact results, recomputed
// only when what they depend on changes.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "effects/WetFrameRecords.h"
#include "platform/max/Max.h"

enum WetmapParamId : ParamID {
    kWetSimulator = 0,
    kWetContactDist = 1,
    kWetEdgeSoft = 2,
    kWetHoldTime = 3,
    kWetDryTime = 4,
    kWetDryCurve = 5,
    kWetUseWhitewater = 6,
    kWetMapChannel = 7,
    kWetStrength = 8,
};

// One node's cache: the contact result per frame and the bytes they hold.
struct QKWetmapState {
    std::mutex mutex;
    std::map<int, df::WetFrameEntry> frames;
    uint64_t heldBytes = 0;
};

class QKWetmapMod : public Modifier {
public:
    QKWetmapMod();
    ~QKWetmapMod() override;

    void DeleteThis() override { delete this; }
    void GetClassName(MSTR& s, bool localized = true) const override;
    SClass_ID SuperClassID() override { return OSM_CLASS_ID; }
    Class_ID ClassID() override;
    void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
    void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;
    int NumSubs() override { return 1; }
    Animatable* SubAnim(int i) override { return i == 0 ? pblock : nullptr; }
    MSTR SubAnimName(int i, bool localized = true) override;
    int NumParamBlocks() override { return 1; }
    IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock : nullptr; }
    IParamBlock2* GetParamBlockByID(short id) override;
    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int i) override { return i == 0 ? pblock : nullptr; }
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage,
                               BOOL) override {
        return REF_SUCCEED;
    }
    RefTargetHandle Clone(RemapDir& remap) override;
    const MCHAR* GetObjectName(bool localized = true) const override;

    Interval LocalValidity(TimeValue t) override { return Interval(t, t); }
    ChannelMask ChannelsUsed() override {
        return TOPO_CHANNEL | GEOM_CHANNEL | TEXMAP_CHANNEL | VERTCOLOR_CHANNEL;
    }
    ChannelMask ChannelsChanged() override { return TEXMAP_CHANNEL | VERTCOLOR_CHANNEL; }
    Class_ID InputType() override { return triObjectClassID; }
    void ModifyObject(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override;

    // The cache of a node (handle 0 without one), created on first use.
    std::shared_ptr<QKWetmapState> GetWetmapState(INode* node);

    IParamBlock2* pblock = nullptr;

protected:
    void SetReference(int i, RefTargetHandle target) override {
        if (i == 0)
            pblock = static_cast<IParamBlock2*>(target);
    }

private:
    std::mutex stateMutex_;
    std::map<ULONG, std::shared_ptr<QKWetmapState>> states_;
};

ClassDesc2* GetWetmapDesc();
