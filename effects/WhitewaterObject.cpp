// The whitewater object: class descriptor, parameter block, the pick
// accessor and validator, references, cloning, loading and the migration of
// the older layout, the selection settings and the source key.

#include "effects/WhitewaterObject.h"

#include <algorithm>
#include <bit>
#include <new>

#include "ocean/OceanBoats.h"
#include "ocean/OceanObject.h"
#include "render/DefaultMaterials.h"
#include "render/LiquidRenderInstance.h"
#include "resources/Module.h"
#include "resources/ResourceIds.h"
#include "resources/RolloutTooltips.h"
#include "simulator/LiquidSource.h"

ParamMap2UserDlgProc* GetWhitewaterDlgProc();
std::span<const RolloutTooltip> WhitewaterTooltipRows();

namespace {

// Set while Clone copies the picked nodes, so the pick accessor does not
// treat the copy as a user's pick.
bool gCloningWhitewater = false;

// Sources listed beyond this index are not searched for the liquid.
constexpr int kMostLiquidSources = 256;

// Looks beneath any modifiers for the object they sit on. A null node or a node without an object
// gives null, so callers have one result to test.
Object* BaseObjectOf(INode* node) {
    Object* object = node != nullptr ? node->GetObjectRef() : nullptr;
    return object != nullptr ? object->FindBaseObject() : nullptr;
}

// Picking an ocean sets settings that suit wakes, sized by its boats.
void ApplyOceanWhitewaterDefaults(IParamBlock2* block, INode* ocean, TimeValue t) {
    const float s = GetOceanBoatScale(ocean, t);
    const float metresPerUnit = static_cast<float>(GetSystemUnitScale(UNITS_METERS));
    // One centimetre in scene units: 0.01 when a unit is a metre, 1 when a unit is a centimetre.
    // The floor prevents a division by zero.
    const float centimetre = 0.01f / std::max(metresPerUnit, 1e-6f);
    for (const WhitewaterTypeParams& type : kWhitewaterTypeParams)
        block->SetValue(type.enable, t, 1);
    block->SetValue(kWWSprayAmount, t, 1.0f);
    block->SetValue(kWWSprayVar, t, 0.6f);
    block->SetValue(kWWFoamAmount, t, 0.7f);
    block->SetValue(kWWFoamVar, t, 0.5f);
    block->SetValue(kWWBubbleAmount, t, 1.0f);
    block->SetValue(kWWBubbleVar, t, 0.8f);
    block->SetValue(kWWViewportPct, t, 0.05f);
    // The sizes grow with the boats up to a cap. At scale 1 they are 4, 3 and 15 cm; at scale 3
    // the products 12, 9 and 45 are cut to 8, 8 and 25 cm.
    block->SetValue(kWWSpraySize, t, std::min(8.0f, 4.0f * s) * centimetre);
    block->SetValue(kWWFoamSize, t, std::min(8.0f, 3.0f * s) * centimetre);
    block->SetValue(kWWBubbleSize, t, std::min(25.0f, 15.0f * s) * centimetre);
}

// Reacts to a pick in the `simulator` parameter. Picking an ocean overwrites the type settings and
// asks for a material; any other node leaves the settings alone.
class QKWWPBAccessor : public PBAccessor {
public:
    void Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int, TimeValue t) override {
        auto* node = static_cast<INode*>(v.r);
        auto* whitewater = dynamic_cast<QKLiquidWhitewater*>(owner);
        // Undo and redo restore the recorded settings themselves, so applying the defaults again
        // would overwrite them. Clearing the pick and copying during Clone are passed over as
        // well.
        if (id != kWWSimulator || whitewater == nullptr || whitewater->block == nullptr ||
            node == nullptr || theHold.RestoreOrRedoing() || gCloningWhitewater)
            return;
        Object* base = BaseObjectOf(node);
        if (base == nullptr || base->ClassID() != QK_OCEAN_CLASS_ID)
            return;
        ApplyOceanWhitewaterDefaults(whitewater->block, node, t);
        CreateOceanWhitewaterMaterial(FindNodeOfObject(whitewater));
    }
};

class QKWWSourceValidator : public PBValidator {
public:
    // Checks the class only. Whether the source belongs to the picked simulator is found out
    // later, in GetWhitewaterDisplaySettings.
    BOOL Validate(PB2Value& v) override {
        auto* node = static_cast<INode*>(v.r);
        if (node == nullptr)
            return TRUE;
        Object* base = BaseObjectOf(node);
        return base != nullptr && base->ClassID() == QK_LIQUID_SOURCE_CLASS_ID;
    }
};

class QKLiquidWhitewaterDesc : public ClassDesc2 {
public:
    int IsPublic() override { return TRUE; }
    void* Create(BOOL) override { return new QKLiquidWhitewater(); }
    const MCHAR* ClassName() override { return L"QK_LiquidWhitewater"; }
    const MCHAR* NonLocalizedClassName() override { return L"QK_LiquidWhitewater"; }
    const MCHAR* InternalName() override { return L"QK_LiquidWhitewater"; }
    SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
    Class_ID ClassID() override { return QK_LIQUID_WHITEWATER_CLASS_ID; }
    const MCHAR* Category() override { return L"Ondrix"; }
    HINSTANCE HInstance() override { return hInstance; }
};

// Delays the migration until the scene has loaded, when the block's saved values can be read. It
// deletes itself after its one call, so it must be created with new and not be touched after
// registration.
class QKWWPostLoadCB : public PostLoadCallback {
public:
    explicit QKWWPostLoadCB(QKLiquidWhitewater* object) : object_(object) {}
    void proc(ILoad*) override {
        MigrateWhitewaterBlock(object_->block);
        delete this;
    }
    int Priority() override { return 5; }

private:
    QKLiquidWhitewater* object_;
};

// Places the object with a single click: mouse moves before it continue the creation, and the
// first point ends it.
class QKWWCreateCB : public CreateMouseCallBack {
public:
    int proc(ViewExp* vpt, int msg, int, int, IPoint2 m, Matrix3& mat) override {
        // A viewport that is gone cannot snap a point, so this is treated like an abort by the
        // user.
        if (vpt == nullptr || !vpt->IsAlive() || msg == MOUSE_ABORT)
            return CREATE_ABORT;
        if (msg != MOUSE_POINT)
            return CREATE_CONTINUE;
        IPoint2 snapped;
        // Only the position is set; the rest of the matrix stays as it was passed in.
        mat.SetTrans(vpt->SnapPoint(m, snapped, nullptr, 1));
        return CREATE_STOP;
    }
};

}  // namespace

// Descriptors before the parameter-block descriptor that registers with them.
static QKLiquidWhitewaterDesc gWhitewaterDesc;
static QKWWPBAccessor gWhitewaterAccessor;
static QKWWSourceValidator gWhitewaterSourceValidator;
static QKWWCreateCB gWhitewaterCreateCB;
static ParamBlockDesc2 gWhitewaterParams(0, L"Parameters", 0, &gWhitewaterDesc,
                                         P_AUTO_CONSTRUCT | P_AUTO_UI);

static const bool gWhitewaterParamsBuilt = [] {
    ParamBlockDesc2& d = gWhitewaterParams;
    // The block is reference 1, because reference 0 belongs to the SimpleParticle base.
    // GetReference, SetReference and Clone rely on the same number.
    d.AutoConstruct(1);
    d.AutoUI(IDD_WHITEWATER, IDS_WHITEWATER_TITLE, 0, 0, GetWhitewaterDlgProc());
    d.AddParam(kWWSimulator, L"simulator", TYPE_INODE, 0, 0)
        .Accessor(&gWhitewaterAccessor)
        .PickNodeButton(IDC_WW_SIMULATOR)
        .Note(
            L"a simulator's whitewater is what its runs made with `whitewater` on (none "
            L"otherwise); an ocean's is its boats' wakes, simulated only on a GPU");
    // The older layout: no controls.
    struct OlderRow {
        // One float parameter of the older layout. The table spares repeating the same declaration
        // for each.
        ParamID id;
        const MCHAR* name;
        ParamType2 type;
        float defaultValue, low, high;
        const MCHAR* tooltip;
    };
    // These parameters must stay declared with their ids, because MigrateWhitewaterBlock reads
    // them from older scenes.
    const OlderRow olderRows[] = {
        {kWWSize, L"size", TYPE_WORLD, 0.5f, 0.005f, 100.0f,
         L"The particle size of the older layout; each type's size was its scale times this."},
        {kWWSprayScale, L"spray_scale", TYPE_FLOAT, 0.2f, 0.01f, 10.0f,
         L"The size of spray particles in the older layout, as a share of `size`."},
        {kWWFoamScale, L"foam_scale", TYPE_FLOAT, 0.1f, 0.01f, 10.0f,
         L"The size of foam particles in the older layout, as a share of `size`."},
        {kWWBubbleScale, L"bubble_scale", TYPE_FLOAT, 1.0f, 0.01f, 10.0f,
         L"The size of bubbles in the older layout, as a share of `size`."},
        {kWWSizeVar, L"size_var", TYPE_PCNT_FRAC, 0.15f, 0.0f, 0.95f,
         L"The size variation of every type in the older layout."},
    };
    const MCHAR* olderLayout =
        L"older layout: read once, when a scene saved before the settings per type loads; the "
        L"sizes are `spray_size`, `foam_size` and `bubble_size`";
    d.AddParam(kWWKind, L"kind", TYPE_INT, 0, 0)
        .Default(0)
        .Range(0, 3)
        .Tooltip(L"The types the older layout showed.")
        .Values({{0, L"all three"}, {1, L"spray only"}, {2, L"foam only"}, {3, L"bubbles only"}})
        .Note(olderLayout);
    for (const OlderRow& row : olderRows)
        d.AddParam(row.id, row.name, row.type, 0, 0)
            .Default(row.defaultValue)
            .Range(row.low, row.high)
            .Tooltip(row.tooltip)
            .Note(olderLayout);
    // Per type: enable, amount, size (a diameter) and its variation.
    struct TypeRow {
        // The names, default size and first control id that differ between the three types;
        // everything else is shared by the loop below.
        const MCHAR* enable;
        const MCHAR* amount;
        const MCHAR* size;
        const MCHAR* var;
        float defaultSize;
        int firstControl;
    };
    // The rows must be in the order of kWhitewaterTypeParams, since the loop pairs the two tables
    // by index.
    const TypeRow rows[df::kWhitewaterTypeCount] = {
        {L"spray_enable", L"spray_amount", L"spray_size", L"spray_var", 0.15f, IDC_WW_SPRAY_ENABLE},
        {L"foam_enable", L"foam_amount", L"foam_size", L"foam_var", 0.1f, IDC_WW_FOAM_ENABLE},
        {L"bubble_enable", L"bubble_amount", L"bubble_size", L"bubble_var", 0.5f,
         IDC_WW_BUBBLE_ENABLE},
    };
    for (int type = 0; type < df::kWhitewaterTypeCount; ++type) {
        const TypeRow& row = rows[type];
        const WhitewaterTypeParams& ids = kWhitewaterTypeParams[type];
        // The seven controls of a type need consecutive ids: the check box, then edit and spinner
        // for amount (+1, +2), size (+3, +4) and variation (+5, +6). Renumbering them in the
        // resources would bind parameters to the wrong controls.
        const int c = row.firstControl;
        // The settings per type can be animated, so code that displays them has to read them at
        // the time shown, not at time 0.
        d.AddParam(ids.enable, row.enable, TYPE_BOOL, P_ANIMATABLE, 0).Default(true).CheckBox(c);
        d.AddParam(ids.amount, row.amount, TYPE_PCNT_FRAC, P_ANIMATABLE, 0)
            .Default(1.0f)
            .Range(0.0f, 1.0f)
            .Spinner(EDITTYPE_FLOAT, c + 1, c + 2, 1.0f);
        d.AddParam(ids.size, row.size, TYPE_WORLD, P_ANIMATABLE, 0)
            .Default(row.defaultSize)
            .Range(0.005f, 100.0f)
            .Spinner(EDITTYPE_UNIVERSE, c + 3, c + 4, 0.05f)
            .Unit(L"scene units, a diameter")
            .Note(
                L"the particles' size in renders and in a preview: the default is about a "
                L"pixel where a preview 480 pixels wide shows 100 scene units (the whitewater "
                L"sample uses 4)");
        d.AddParam(ids.var, row.var, TYPE_PCNT_FRAC, P_ANIMATABLE, 0)
            .Default(0.15f)
            .Range(0.0f, 0.95f)
            .Spinner(EDITTYPE_FLOAT, c + 5, c + 6, 1.0f);
    }
    // The default has to stay false: a scene saved without this parameter then reads as not yet
    // converted. The constructor sets it to true for new objects.
    d.AddParam(kWWMigrated, L"migrated", TYPE_BOOL, 0, 0)
        .Default(false)
        .Tooltip(
            L"The settings per type are in use: true for every new object; a scene saved "
            L"before them loads false and is converted once.");
    d.AddParam(kWWViewportPct, L"viewport_pct", TYPE_PCNT_FRAC, 0, 0)
        .Default(0.05f)
        .Range(0.0f, 1.0f)
        .Spinner(EDITTYPE_FLOAT, IDC_WW_VIEWPORT_EDIT, IDC_WW_VIEWPORT_SPIN, 1.0f)
        .Note(L"the viewport only: renders and previews show every particle the amounts keep");
    d.AddParam(kWWLiquidSource, L"liquid_source", TYPE_INODE, 0, 0)
        .Validator(&gWhitewaterSourceValidator)
        .PickNodeButton(IDC_WW_LIQUID_SOURCE)
        .Note(L"a QK_LiquidSource of the `simulator`'s `sources`; another source shows nothing");
    // The rest say what their controls' tooltips say.
    TooltipsFromRollout(d, WhitewaterTooltipRows());
    return true;
}();

// The render instance builds whitewater nodes through this object.
static const bool gWhitewaterGeometryInstalled = [] {
    SetWhitewaterGeometryBuilder(&BuildWhitewaterRenderGeometry);
    return true;
}();

ClassDesc2* GetLiquidWhitewaterDesc() {
    return &gWhitewaterDesc;
}

ParamBlockDesc2* GetLiquidWhitewaterBlockDesc() {
    return &gWhitewaterParams;
}

// The class id is compared before the cast, so a null node or another kind of object gives null
// and not a wrong pointer.
QKLiquidWhitewater* WhitewaterOfNode(INode* node) {
    Object* base = BaseObjectOf(node);
    return base != nullptr && base->ClassID() == QK_LIQUID_WHITEWATER_CLASS_ID
               ? static_cast<QKLiquidWhitewater*>(base)
               : nullptr;
}

QKLiquidWhitewater::QKLiquidWhitewater() {
    gWhitewaterDesc.MakeAutoParamBlocks(this);
    // A new object has the current layout; only loading an older scene
    // leaves this off until the post-load migration.
    if (block != nullptr)
        block->SetValue(kWWMigrated, 0, 1);
}

QKLiquidWhitewater::~QKLiquidWhitewater() = default;

void QKLiquidWhitewater::GetClassName(MSTR& s, bool) const {
    s = L"QK_LiquidWhitewater";
}

const MCHAR* QKLiquidWhitewater::GetObjectName(bool) const {
    return L"QK_LiquidWhitewater";
}

// Both the particle base and this class's descriptor have editing to start, so both calls are
// needed, and EndEditParams mirrors them.
void QKLiquidWhitewater::BeginEditParams(IObjParam* objParam, ULONG flags, Animatable* prev) {
    SimpleParticle::BeginEditParams(objParam, flags, prev);
    gWhitewaterDesc.BeginEditParams(objParam, this, flags, prev);
}

void QKLiquidWhitewater::EndEditParams(IObjParam* objParam, ULONG flags, Animatable* next) {
    SimpleParticle::EndEditParams(objParam, flags, next);
    gWhitewaterDesc.EndEditParams(objParam, this, flags, next);
}

// Any index other than 1 is passed to the base as 0, its single reference here.
RefTargetHandle QKLiquidWhitewater::GetReference(int i) {
    return i == 1 ? block : SimpleParticle::GetReference(0);
}

void QKLiquidWhitewater::SetReference(int i, RefTargetHandle target) {
    if (i == 1)
        block = static_cast<IParamBlock2*>(target);
    else
        SimpleParticle::SetReference(0, target);
}

// Sub-animations are numbered apart from references: the block is 0 here but reference 1.
Animatable* QKLiquidWhitewater::SubAnim(int i) {
    return i == 0 ? block : nullptr;
}

IParamBlock2* QKLiquidWhitewater::GetParamBlockByID(short id) {
    return block != nullptr && block->ID() == id ? block : nullptr;
}

// Registered on every load, because only the block's own flag tells whether a migration is due.
// The callback frees itself.
IOResult QKLiquidWhitewater::Load(ILoad* iload) {
    if (iload != nullptr)
        iload->RegisterPostLoadCallback(new QKWWPostLoadCB(this));
    return SimpleParticle::Load(iload);
}

RefResult QKLiquidWhitewater::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&,
                                               RefMessage message, BOOL) {
    // No real time equals this value, so the stored update time cannot pass for current after a
    // reference has changed.
    lastUpdateTime = TIME_NegInfinity;
    // The rollout needs refreshing only for changes in the object's own block; messages from the
    // base's reference leave it alone.
    if (message == REFMSG_CHANGE && target == block && block != nullptr)
        InvalidateUI();
    return REF_SUCCEED;
}

// Copies the block, then fills in picked nodes that the copy lacks. A node already present in the
// copy is kept, so a pick that was remapped is not turned back to the original.
RefTargetHandle QKLiquidWhitewater::Clone(RemapDir& remap) {
    auto* clone = new QKLiquidWhitewater();
    clone->ReplaceReference(1, remap.CloneRef(block));
    if (block != nullptr && clone->block != nullptr) {
        // SetValue on the simulator goes through the pick accessor. Without the flag, a picked
        // ocean would replace the copied settings with its defaults and ask for a material again.
        gCloningWhitewater = true;
        for (ParamID id : {kWWSimulator, kWWLiquidSource}) {
            INode* node = block->GetINode(id, 0);
            if (node != nullptr && clone->block->GetINode(id, 0) == nullptr)
                clone->block->SetValue(id, 0, node);
        }
        gCloningWhitewater = false;
    }
    BaseClone(this, clone, remap);
    return clone;
}

CreateMouseCallBack* QKLiquidWhitewater::GetCreateMouseCallBack() {
    return &gWhitewaterCreateCB;
}

// Passes on the parameter that last sent a change, so the refresh can be limited to it.
void QKLiquidWhitewater::InvalidateUI() {
    gWhitewaterParams.InvalidateUI(block != nullptr ? block->LastNotifyParamID() : -1);
}

// An emitter mesh without vertices and faces means no emitter shape is drawn.
void QKLiquidWhitewater::BuildEmitter(TimeValue, Mesh& emitter) {
    emitter.setNumVerts(0);
    emitter.setNumFaces(0);
}

// Passes this object along, so the shared render instance code can tell which whitewater it is
// for.
VUtils::VRenderInstance* QKLiquidWhitewater::newRenderInstance(INode* node, VUtils::VRayCore* core,
                                                               int renderID) {
    return CreateLiquidRenderInstance(node, core, renderID, nullptr, this);
}

void QKLiquidWhitewater::deleteRenderInstance(VUtils::VRenderInstance* instance) {
    delete instance;
}

// Reads everything at time t and brings amounts and sizes into range. A null block gives the
// default settings. The liquid index it returns has three meanings: 0 or more is a place in the
// simulator's source list, -1 is no restriction, and -2 is a source that was not found there.
df::WhitewaterDisplaySettings GetWhitewaterDisplaySettings(IParamBlock2* block, TimeValue t) {
    df::WhitewaterDisplaySettings s;
    if (block == nullptr)
        return s;
    for (int type = 0; type < df::kWhitewaterTypeCount; ++type) {
        const WhitewaterTypeParams& ids = kWhitewaterTypeParams[type];
        s.enable[type] = block->GetInt(ids.enable, t) != 0;
        s.amount[type] = std::clamp(block->GetFloat(ids.amount, t), 0.0f, 1.0f);
        const float size = block->GetFloat(ids.size, t);
        // Written as a comparison so that a size that is not a number also ends up as the smallest
        // size, which a plain std::max could let through.
        s.size[type] = size > df::kSmallestWhitewaterSize ? size : df::kSmallestWhitewaterSize;
        s.var[type] = block->GetFloat(ids.var, t);
    }
    INode* liquid = block->GetINode(kWWLiquidSource, t);
    // The source list exists only on a liquid simulator. With an ocean picked the block stays
    // null, and a chosen liquid source has no effect.
    Object* simulator = BaseObjectOf(block->GetINode(kWWSimulator, t));
    IParamBlock2* simulatorBlock =
        simulator != nullptr && simulator->ClassID() == QK_LIQUID_SIMULATOR_CLASS_ID
            ? simulator->GetParamBlock(0)
            : nullptr;
    if (liquid == nullptr || simulatorBlock == nullptr) {
        s.liquidIndex = -1;
        return s;
    }
    // Assumes not found until the search succeeds. With sources A, B, C and B picked the index
    // becomes 1; a source outside the list keeps -2.
    s.liquidIndex = -2;
    // Indices 0 to 255 are searched, so a source in place 256 or later counts as not found.
    const int count = std::min(simulatorBlock->Count(kSimSources), kMostLiquidSources);
    for (int i = 0; i < count; ++i) {
        if (simulatorBlock->GetINode(kSimSources, t, i) == liquid) {
            s.liquidIndex = i;
            break;
        }
    }
    return s;
}

// Combines what the display depends on into one number, so a change can be noticed by comparing
// keys. Nodes enter by address, which makes a key meaningful only within the running session.
// Without a block the key depends on the source node alone.
uint64_t WhitewaterSourceKey(IParamBlock2* block, TimeValue t, INode* source) {
    constexpr uint64_t kPrime = 0x100000001b3ull;
    uint64_t h =
        (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(source)) ^ 0x14650fb0739d0383ull) *
        kPrime;
    if (block == nullptr)
        return h;
    // Takes a whole 64-bit value per step, not single bytes as Fnv1a64 does. The order of the
    // calls matters: the same values mixed in another order give another key.
    auto mix = [&h](uint64_t v) { h = (h ^ v) * kPrime; };
    // The bits of the float are used, not a rounded value, so even the smallest change counts.
    // Reading at t makes animated settings change the key over time.
    auto mixFloat = [&](ParamID id) { mix(std::bit_cast<uint32_t>(block->GetFloat(id, t))); };
    auto mixBool = [&](ParamID id) {
        mix(static_cast<uint64_t>(static_cast<int64_t>(block->GetInt(id, t))));
    };
    mixFloat(kWWViewportPct);
    for (const WhitewaterTypeParams& type : kWhitewaterTypeParams) {
        mixBool(type.enable);
        mixFloat(type.amount);
        mixFloat(type.size);
        mixFloat(type.var);
    }
    mix(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(block->GetINode(kWWLiquidSource, t))));
    return h;
}

// Converts an older block to the settings per type, once: a block already marked is left alone, so
// later edits by the user survive another load.
void MigrateWhitewaterBlock(IParamBlock2* block) {
    if (block == nullptr || block->GetInt(kWWMigrated, 0) != 0)
        return;
    const int kind = block->GetInt(kWWKind, 0);
    const float size = block->GetFloat(kWWSize, 0);
    const float variation = block->GetFloat(kWWSizeVar, 0);
    // In the same order as kWhitewaterTypeParams, because the loop uses one index for both.
    const ParamID scales[df::kWhitewaterTypeCount] = {kWWSprayScale, kWWFoamScale, kWWBubbleScale};
    for (int type = 0; type < df::kWhitewaterTypeCount; ++type) {
        const WhitewaterTypeParams& ids = kWhitewaterTypeParams[type];
        // Kind 0 showed every type, kind 1 to 3 one type each.
        block->SetValue(ids.enable, 0, kind == 0 || kind == type + 1);
        // The older layout had no amount, so every particle is kept.
        block->SetValue(ids.amount, 0, 1.0f);
        // The older size was a product: size 0.5 with scales 0.2, 0.1 and 1 becomes 0.1, 0.05 and
        // 0.5. Very small products are raised to the smallest size allowed.
        block->SetValue(
            ids.size, 0,
            std::max(df::kSmallestWhitewaterSize, block->GetFloat(scales[type], 0) * size));
        block->SetValue(ids.var, 0, variation);
    }
    // Set last, once all the new values are in place.
    block->SetValue(kWWMigrated, 0, 1);
}
