/*
 * Declares the boat modifier's parameters and their rollout controls, creates and clones the
 * modifier, and brings blocks from older scenes up to the current percentages. The descriptors are
 * filled once, while the module's statics are built; each new modifier then gets its block from
 * them. A modifier made by the user has its version flags switched on in Create, while one read
 * from a scene keeps the flags it loads with, and a callback after loading uses them to decide
 * what to convert.
 */
#include "ocean/BoatModifier.h"

#include <algorithm>

#include "ocean/OceanParamBlock.h"
#include "resources/Module.h"
#include "resources/ResourceIds.h"
#include "resources/RolloutTooltips.h"

namespace {

// Where a setting acts only in some cases, the reference says when.
constexpr wchar_t kOlderAbsolute[] =
    L"an older scene's absolute setting: read only while `pct_units` is off; such a scene "
    L"loads converted into the percentages";
constexpr wchar_t kWakeOnly[] =
    L"acts in the boat's wake, which only a GPU simulates (the host's `--emulated-cuda-devices`)";
constexpr wchar_t kBakeOnly[] = L"acts when `bakeBuoyancy` floats the boat";

class QKBoatDescClass : public ClassDesc2 {
public:
    int IsPublic() override { return TRUE; }
    void* Create(BOOL loading) override;
    const MCHAR* ClassName() override { return L"QK_Boat"; }
    const MCHAR* NonLocalizedClassName() override { return L"QK_Boat"; }
    const MCHAR* InternalName() override { return L"QK_Boat"; }
    SClass_ID SuperClassID() override { return OSM_CLASS_ID; }
    // Scene files find the modifier by this id, so a changed id would leave saved boats without
    // their class.
    Class_ID ClassID() override { return QK_BOAT_CLASS_ID; }
    const MCHAR* Category() override { return L"Ondrix"; }
    HINSTANCE HInstance() override { return hInstance; }
};

}  // namespace

// The class descriptor is built before the parameter-block descriptor that
// registers with it.
static QKBoatDescClass QKBoatDesc;
static ParamBlockDesc2 gBoatBlockDesc(df::kBoatBlockId, L"Parameters", 0, &QKBoatDesc,
                                      P_AUTO_CONSTRUCT | P_AUTO_UI);

// Runs the lambda for its effect; the bool is only the means. It has to stand below both
// descriptors, since statics of one source file are initialised from top to bottom and the lambda
// fills the block descriptor.
static const bool gBoatBlockBuilt = [] {
    using namespace df;
    ParamBlockDesc2& d = gBoatBlockDesc;
    // The block belongs to reference 0, the one reference QKBoatMod stores.
    d.AutoConstruct(0);
    d.AutoUI(IDD_BOAT, IDS_BOAT_TITLE, 0, 0, GetBoatDlgProc());
    // A parameter without a control in the rollout; it still exists in the block for scenes and
    // scripts.
    auto plain = [&](ParamID id, const MCHAR* name, float def, float lo, float hi) {
        return d.AddParam(id, name, TYPE_FLOAT, 0, 0).Default(def).Range(lo, hi);
    };
    auto flag = [&](ParamID id, const MCHAR* name, bool def) {
        return d.AddParam(id, name, TYPE_BOOL, 0, 0).Default(def);
    };
    // Adds a parameter with an edit box and a spinner. A TYPE_WORLD value gets the universe edit
    // type, which shows and reads lengths in the user's display units; other types get a plain
    // number box.
    auto spinner = [&](ParamID id, const MCHAR* name, ParamType2 type, float def, float lo,
                       float hi, int edit, int spin, float step) {
        return d.AddParam(id, name, type, 0, 0)
            .Default(def)
            .Range(lo, hi)
            .Spinner(type == TYPE_WORLD ? EDITTYPE_UNIVERSE : EDITTYPE_FLOAT, edit, spin, step);
    };
    d.AddParam(kBoatEnabled, L"enabled", TYPE_BOOL, 0, 0).Default(true).CheckBox(IDC_BOAT_ENABLED);
    plain(kBoatEnginePower, L"engine_power", 1.0f, 0.0f, 5.0f)
        .Tooltip(L"The strength of the propeller wash, as a multiplier.")
        .Note(kOlderAbsolute);
    plain(kBoatWaveStrength, L"wave_strength", 2.0f, 0.0f, 5.0f)
        .Tooltip(L"The height of the waves the hull pushes.")
        .Note(kOlderAbsolute);
    plain(kBoatFoamStrength, L"foam_strength", 8.0f, 0.0f, 20.0f)
        .Tooltip(L"The strength of the wake's foam.")
        .Note(kOlderAbsolute);
    plain(kBoatBowFoam, L"bow_foam", 8.0f, 0.0f, 20.0f)
        .Tooltip(L"The strength of the foam at the bow, with `foam_split` on.")
        .Note(kOlderAbsolute);
    plain(kBoatEngineFoam, L"engine_foam", 8.0f, 0.0f, 20.0f)
        .Tooltip(L"The strength of the foam of the engines, with `foam_split` on.")
        .Note(kOlderAbsolute);
    flag(kBoatFoamSplit, L"foam_split", false)
        .Tooltip(
            L"`bow_foam` and `engine_foam` hold their own strengths; off, both take "
            L"`foam_strength`.")
        .Note(kOlderAbsolute);
    spinner(kBoatFoamLife, L"foam_life", TYPE_FLOAT, 1.0f, 0.5f, 120.0f, IDC_BOAT_FOAM_LIFE_EDIT,
            IDC_BOAT_FOAM_LIFE_SPIN, 0.5f)
        .Unit(L"s")
        .Note(kWakeOnly);
    plain(kBoatSprayRate, L"spray_rate", 25.0f, 0.0f, 200.0f)
        .Tooltip(L"How much bow spray the boat throws.")
        .Note(kOlderAbsolute);
    spinner(kBoatSprayHeight, L"spray_height", TYPE_WORLD, 0.0f, 0.0f, 100000000.0f,
            IDC_BOAT_SPRAY_HEIGHT_EDIT, IDC_BOAT_SPRAY_HEIGHT_SPIN, SPIN_AUTOSCALE)
        .Note(
            L"read as 0.1 m to 8 m; acts in the boat's wake, which only a GPU simulates (the "
            L"host's `--emulated-cuda-devices`)");
    spinner(kBoatBuoyancySmooth, L"buoyancy_smooth", TYPE_FLOAT, 0.89f, 0.0f, 0.95f,
            IDC_BOAT_SMOOTH_EDIT, IDC_BOAT_SMOOTH_SPIN, 0.02f)
        .Note(kBakeOnly);
    spinner(kBoatBuoyancyDraft, L"buoyancy_draft", TYPE_WORLD, 0.0f, -10000000.0f, 10000000.0f,
            IDC_BOAT_DRAFT_EDIT, IDC_BOAT_DRAFT_SPIN, SPIN_AUTOSCALE)
        .Note(kBakeOnly);
    d.AddParam(kBoatClipHull, L"clip_hull", TYPE_BOOL, 0, 0)
        .Default(true)
        .CheckBox(IDC_BOAT_CLIP_HULL);
    d.AddParam(kBoatPropellers, L"propellers", TYPE_INODE_TAB, P_VARIABLE_SIZE, 0)
        .NodeListBox(IDC_BOAT_PROPELLERS, IDC_BOAT_PROPELLERS_ADD, 0, IDC_BOAT_PROPELLERS_REMOVE)
        .Note(kWakeOnly);
    auto percent = [&](ParamID id, const MCHAR* name, float def, int edit, int spin) {
        spinner(id, name, TYPE_FLOAT, def, 0.0f, 100.0f, edit, spin, 1.0f)
            .Unit(L"%")
            .Note(kWakeOnly);
    };
    percent(kBoatEnginePct, L"engine_pct", 70.0f, IDC_BOAT_ENGINE_EDIT, IDC_BOAT_ENGINE_SPIN);
    percent(kBoatWavePct, L"wave_pct", 15.0f, IDC_BOAT_WAVES_EDIT, IDC_BOAT_WAVES_SPIN);
    percent(kBoatBubblesPct, L"bubbles_pct", 2.0f, IDC_BOAT_BUBBLES_EDIT, IDC_BOAT_BUBBLES_SPIN);
    percent(kBoatBowFoamPct, L"bow_foam_pct", 10.0f, IDC_BOAT_BOW_FOAM_EDIT,
            IDC_BOAT_BOW_FOAM_SPIN);
    plain(kBoatEngineFoamPct, L"engine_foam_pct", 40.0f, 0.0f, 100.0f)
        .Unit(L"%")
        .Tooltip(L"The engines' share of the foam.")
        .Note(L"kept with the scene; nothing reads it (`engine_pct` sets the engines' foam)");
    percent(kBoatSprayPct, L"spray_pct", 7.5f, IDC_BOAT_SPRAY_EDIT, IDC_BOAT_SPRAY_SPIN);
    // This default must stay false. A block saved before the parameter existed takes the default,
    // and that is how MigrateBoatSettings tells an old block from a new one; Create sets true for
    // new boats. The same holds for engine_v2.
    flag(kBoatPctUnits, L"pct_units", false)
        .Tooltip(
            L"The percentages are in use: true for every new boat; a scene saved before "
            L"them loads false and is converted once.");
    flag(kBoatEngineV2, L"engine_v2", false)
        .Tooltip(
            L"The percentages have their current scale: true for every new boat; a scene "
            L"saved with the earlier scale has `engine_pct` and `wave_pct` rescaled once "
            L"when it loads.");
    // The rest say what their controls' tooltips say.
    TooltipsFromRollout(d, BoatTooltipRows());
    return true;
}();

void* QKBoatDescClass::Create(BOOL loading) {
    auto* boat = new QKBoatMod();
    IParamBlock2* block = boat->pblock;
    // While a scene loads, the flags are left at their defaults, so that the values from the file
    // decide whether the block is converted.
    if (!loading && block != nullptr) {
        // A new boat starts in the current controls with a 1.5 m spray height.
        block->SetValue(df::kBoatSprayHeight, 0, 1.5f / std::max(SystemMetresPerUnit(), 1e-6f));
        block->SetValue(df::kBoatFoamSplit, 0, true);
        // Without these two flags, the first load of a saved new boat would overwrite or rescale
        // its percentages.
        block->SetValue(df::kBoatPctUnits, 0, true);
        block->SetValue(df::kBoatEngineV2, 0, true);
    }
    return boat;
}

ClassDesc2* GetBoatDesc() {
    return &QKBoatDesc;
}

ParamBlockDesc2* GetBoatBlockDesc() {
    return &gBoatBlockDesc;
}

// Building the block here hands it to SetReference, which fills pblock; Create and Clone count on
// this.
QKBoatMod::QKBoatMod() {
    QKBoatDesc.MakeAutoParamBlocks(this);
}

QKBoatMod::~QKBoatMod() = default;

void QKBoatMod::GetClassName(MSTR& s, bool) const {
    s = L"QK_Boat";
}

const MCHAR* QKBoatMod::GetObjectName(bool) const {
    return L"QK Boat";
}

MSTR QKBoatMod::SubAnimName(int i, bool) {
    return i == 0 ? MSTR(L"Parameters") : MSTR();
}

// Null for a foreign id as well as for a modifier without a block.
IParamBlock2* QKBoatMod::GetParamBlockByID(short id) {
    return pblock != nullptr && pblock->ID() == id ? pblock : nullptr;
}

void QKBoatMod::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) {
    QKBoatDesc.BeginEditParams(ip, this, flags, prev);
}

void QKBoatMod::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) {
    QKBoatDesc.EndEditParams(ip, this, flags, next);
}

// The conversion cannot run here, since the block's own values may not have been read yet. The
// callback waits until the scene is loaded and deletes itself afterwards.
IOResult QKBoatMod::Load(ILoad* iload) {
    if (iload != nullptr)
        iload->RegisterPostLoadCallback(new QKBoatFoamSplitPostLoadCB(this));
    return Modifier::Load(iload);
}

RefTargetHandle QKBoatMod::Clone(RemapDir& remap) {
    auto* clone = new QKBoatMod();
    // The constructor gave the clone a default block; it is replaced by a copy of this boat's
    // block, made through the remap so that references inside the cloned set are followed.
    clone->ReplaceReference(0, remap.CloneRef(pblock));
    BaseClone(this, clone, remap);
    return clone;
}

void QKBoatFoamSplitPostLoadCB::proc(ILoad*) {
    if (boat_ != nullptr)
        MigrateBoatSettings(boat_->pblock);
    // Load made this object with new and keeps no pointer to it, so nothing may touch the callback
    // after this.
    delete this;
}

void MigrateBoatSettings(IParamBlock2* block) {
    using namespace df;
    if (block == nullptr)
        return;
    // The two flags give three cases: both on, nothing to do; only pct_units on, two values are
    // rescaled; pct_units off, everything is converted from the absolute settings, whatever
    // engine_v2 says.
    const bool percentUnits = block->GetInt(kBoatPctUnits, 0) != 0;
    const bool engineV2 = block->GetInt(kBoatEngineV2, 0) != 0;
    if (percentUnits && engineV2)
        return;
    if (percentUnits) {
        // The engine and wave percentages of the first percentage release
        // pushed harder than the same numbers do now.
        block->SetValue(kBoatEnginePct, 0, block->GetFloat(kBoatEnginePct, 0) * 0.7f);
        block->SetValue(kBoatWavePct, 0, block->GetFloat(kBoatWavePct, 0) * 0.75f);
        block->SetValue(kBoatEngineV2, 0, true);
        return;
    }
    auto percent = [](float v) { return std::clamp(v, 0.0f, 100.0f); };
    const float foam = block->GetFloat(kBoatFoamStrength, 0);
    // Read before foam_split is switched on below; afterwards the old meaning of bow_foam could no
    // longer be told.
    const bool split = block->GetInt(kBoatFoamSplit, 0) != 0;
    // With the older defaults, power 1 gives 14 %, waves 2 give 30 %, foam 8 gives 40 % bubbles
    // and spray 25 gives 12.5 %. The clamp matters for waves and power only beyond their ranges,
    // as 5 gives 75 % and 70 %.
    block->SetValue(kBoatEnginePct, 0, percent(14.0f * block->GetFloat(kBoatEnginePower, 0)));
    block->SetValue(kBoatWavePct, 0, percent(15.0f * block->GetFloat(kBoatWaveStrength, 0)));
    block->SetValue(kBoatBubblesPct, 0, percent(5.0f * foam));
    // Without the split, the bow takes the common foam strength, so a bow_foam value that was not
    // in use does not suddenly take effect.
    block->SetValue(kBoatBowFoamPct, 0,
                    percent(5.0f * (split ? block->GetFloat(kBoatBowFoam, 0) : foam)));
    block->SetValue(kBoatSprayPct, 0, percent(0.5f * block->GetFloat(kBoatSprayRate, 0)));
    block->SetValue(kBoatFoamSplit, 0, true);
    block->SetValue(kBoatPctUnits, 0, true);
    block->SetValue(kBoatEngineV2, 0, true);
}
