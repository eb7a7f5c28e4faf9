#pragma once
// The boat modifier QK_Boat: marks a node as a boat on the ocean and carries
// that boat's wake, foam, spray, propeller and buoyancy settings in its
// parameter block. It leaves the geometry as it is.

#include <span>

#include "ocean/BoatParamIds.h"
#include "platform/max/Max.h"
#include "resources/RolloutTooltips.h"

inline const Class_ID QK_BOAT_CLASS_ID(df::kBoatClassIdA, df::kBoatClassIdB);

class QKBoatMod : public Modifier {
public:
    QKBoatMod();
    ~QKBoatMod() override;

    void DeleteThis() override { delete this; }
    void GetClassName(MSTR& s, bool localized = true) const override;
    SClass_ID SuperClassID() override { return OSM_CLASS_ID; }
    Class_ID ClassID() override { return QK_BOAT_CLASS_ID; }
    void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
    void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;
    IOResult Load(ILoad* iload) override;
    RefTargetHandle Clone(RemapDir& remap) override;
    const MCHAR* GetObjectName(bool localized = true) const override;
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

    Interval LocalValidity(TimeValue) override { return FOREVER; }
    ChannelMask ChannelsUsed() override { return GEOM_CHANNEL; }
    ChannelMask ChannelsChanged() override { return 0; }
    Class_ID InputType() override { return defObjectClassID; }
    void ModifyObject(TimeValue, ModContext&, ObjectState*, INode*) override {}

    IParamBlock2* pblock = nullptr;

protected:
    void SetReference(int i, RefTargetHandle target) override {
        if (i == 0)
            pblock = static_cast<IParamBlock2*>(target);
    }
};

// Converts a loaded modifier's older absolute values to the percentage
// controls, once; the flags pct_units and engine_v2 make a second run a no-op.
class QKBoatFoamSplitPostLoadCB : public PostLoadCallback {
public:
    explicit QKBoatFoamSplitPostLoadCB(QKBoatMod* boat) : boat_(boat) {}
    void proc(ILoad* iload) override;
    int Priority() override { return 5; }

private:
    QKBoatMod* boat_;
};

ClassDesc2* GetBoatDesc();
ParamBlockDesc2* GetBoatBlockDesc();
ParamMap2UserDlgProc* GetBoatDlgProc();
// The rollout's tooltip table.
std::span<const RolloutTooltip> BoatTooltipRows();

// The migration of an older boat block to the percentage controls (all at
// time 0).
void MigrateBoatSettings(IParamBlock2* block);

// The node selected alone, when its boat modifier is this one.
INode* GetSelectedBoatNode(QKBoatMod* boat);
