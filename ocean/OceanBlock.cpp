// The ocean's class descriptor and its parameter block of 46 parameters in
// one rollout (dialog 111).

#include "ocean/OceanObjectParts.h"
#include "ocean/OceanRollout.h"
#include "ocean/OceanUnits.h"
#include "resources/Module.h"
#include "resources/ResourceIds.h"
#include "resources/RolloutTooltips.h"

// What the host asks for the ocean's names, its IDs and new objects. One static instance below
// serves the whole module, and the parameter block descriptor is built with its address.
class QKOceanDescClass : public ClassDesc2 {
public:
    int IsPublic() override { return TRUE; }
    void* Create(BOOL loading) override;
    const MCHAR* ClassName() override { return L"QK_Ocean"; }
    const MCHAR* NonLocalizedClassName() override { return L"QK_Ocean"; }
    const MCHAR* InternalName() override { return L"QK_Ocean"; }
    // This and the class ID are what scene files store to find the class again; changing either
    // leaves saved oceans without their plug-in.
    SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
    Class_ID ClassID() override { return QK_OCEAN_CLASS_ID; }
    const MCHAR* Category() override { return L"Ondrix"; }
    // The module whose resources hold the rollout's dialog and title string.
    HINSTANCE HInstance() override { return hInstance; }
};

// Where a setting acts only in some cases, the reference says when.
namespace {
// These texts are shared by the Note calls below, so a change to one alters the reference entry of
// every parameter that uses it.
constexpr wchar_t kWakeOnly[] =
    L"acts in the boats' wakes, which only a GPU simulates (the host's "
    L"`--emulated-cuda-devices`)";
constexpr wchar_t kHeldForBoats[] =
    L"the setting of a boat picked in `boat_node`, `boat2_node` or `boat3_node` that has no "
    L"QK_Boat modifier (a modifier holds its boat's own); acts in the wake, which only a GPU "
    L"simulates, or in `bakeBuoyancy`";
// Goes with the three parameters that hold metres as plain floats: wake size, spray height and
// wave length. Their successors are lengths in scene units.
constexpr wchar_t kMetresOnLoad[] =
    L"read once, when a scene saved with lengths in metres loads (`units_migrated` false)";
// Goes with wake_colliders, bow_wave and water_drag, which stay declared so that their IDs and
// names remain valid.
constexpr wchar_t kNothingReadsIt[] = L"kept for scenes and scripts; nothing reads it";
constexpr wchar_t kRangeOfWake[] =
    L"the range of the wake run, `clearOceanWake` and `bakeBuoyancy` while `range_set` is true, "
    L"else the scene's animation range stands";
constexpr wchar_t kOlderBoatPick[] =
    L"an older scene's boat: once a scene file opens, the node gets a QK_Boat modifier and the "
    L"pick is cleared";
}  // namespace

// The class descriptor is built before the parameter-block descriptor that
// registers with it.
static QKOceanDescClass QKOceanDesc;
// Static because the block descriptor keeps a pointer to it; it must live as long as the
// descriptor does.
static QKOceanPBAccessorClass QKOceanPBAccessor;
// Constructed without parameters; the initializer of gOceanBlockBuilt adds them. The two flags
// call for the AutoConstruct and AutoUI data given there.
static ParamBlockDesc2 gOceanBlockDesc(df::kOceanBlockId, L"params", 0, &QKOceanDesc,
                                       P_AUTO_CONSTRUCT | P_AUTO_UI);

// Makes the object for the host, which takes it over. While a scene loads, nothing is set here:
// the block keeps its defaults until the file's values arrive, and units_migrated stays false for
// a scene that never stored it.
void* QKOceanDescClass::Create(BOOL loading) {
    auto* ocean = new QKOceanObject();
    IParamBlock2* block = ocean->pblock2;
    if (!loading && block != nullptr) {
        // A new ocean is born migrated, with a 0.8577 m significant wave
        // height and the scene's animation range.
        MigrateOceanUnits(block);
        // Set after the migration, so this height stands whatever the migration wrote. In a scene
        // of 0.01 m per unit it is 0.8577 / 0.01 = 85.77 units.
        block->SetValue(df::kOceanWaveHeight, 0,
                        kNewOceanWaveHeightMetres / MetresPerUnitAtLeast());
        InitOceanFrameRange(block);
    }
    return ocean;
}

// The flag exists only so that this lambda runs while the module's statics are built. Statics of
// one source file are built in order, so the descriptors above are ready by then. The tooltips
// from the rollout must come last, when all the parameters have been added.
static const bool gOceanBlockBuilt = [] {
    using namespace df;
    ParamBlockDesc2& d = gOceanBlockDesc;
    // The block is the ocean's reference number 0.
    d.AutoConstruct(0);
    d.AutoUI(IDD_OCEAN, IDS_OCEAN, 0, 0, GetOceanDlgProc());

    // A parameter with an edit box and a spinner in the rollout. A TYPE_WORLD value gets the
    // universe edit type, which shows it in the user's display units. The result is returned so
    // that the caller can chain a unit or a note.
    auto spinner = [&](ParamID id, const MCHAR* name, ParamType2 type, int flags, float def,
                       float lo, float hi, int edit, int spin, float step) {
        return d.AddParam(id, name, type, flags, 0)
            .Default(def)
            .Range(lo, hi)
            .Spinner(type == TYPE_WORLD ? EDITTYPE_UNIVERSE : EDITTYPE_FLOAT, edit, spin, step);
    };
    // Passes no flags, so the integer settings cannot be animated; the spinner moves in whole
    // steps.
    auto intSpinner = [&](ParamID id, const MCHAR* name, int def, int lo, int hi, int edit,
                          int spin) {
        return d.AddParam(id, name, TYPE_INT, 0, 0)
            .Default(def)
            .Range(lo, hi)
            .Spinner(EDITTYPE_INT, edit, spin, 1.f);
    };
    // A parameter without a control bound here. It has no rollout row to take a tooltip from, so
    // its tooltip is chained on at the call.
    auto plain = [&](ParamID id, const MCHAR* name, ParamType2 type, int flags, float def, float lo,
                     float hi) {
        return d.AddParam(id, name, type, flags, 0).Default(def).Range(lo, hi);
    };
    auto node = [&](ParamID id, const MCHAR* name) {
        return d.AddParam(id, name, TYPE_INODE, 0, 0);
    };
    // Given only to settings that may change over time. Sizes, mesh counts and boat settings pass
    // 0, so they hold one value for the whole animation.
    constexpr int anim = P_ANIMATABLE;

    spinner(kOceanWindSpeed, L"wind_speed", TYPE_FLOAT, anim, 12.f, 0.5f, 60.f, IDC_OCEAN_WIND_EDIT,
            IDC_OCEAN_WIND_SPIN, 0.25f)
        .Unit(L"m/s");
    // Two full turns, so that keys can carry the wind past north in either direction without a
    // jump from 360 to 0.
    spinner(kOceanWindDir, L"wind_dir", TYPE_FLOAT, anim, 0.f, -360.f, 360.f,
            IDC_OCEAN_WIND_DIR_EDIT, IDC_OCEAN_WIND_DIR_SPIN, 1.f)
        .Unit(L"degrees");
    plain(kOceanAmplitudeLegacy, L"amplitude_legacy", TYPE_FLOAT, anim, 0.2f, 0.f, 10.f)
        .Tooltip(L"The wave amplitude factor of scenes saved before `wave_height`.")
        .Note(L"read once, when such a scene loads: `wave_height` takes its place");
    spinner(kOceanChoppiness, L"choppiness", TYPE_FLOAT, anim, 1.5f, 0.f, 2.5f,
            IDC_OCEAN_CHOPPINESS_EDIT, IDC_OCEAN_CHOPPINESS_SPIN, 0.05f);
    spinner(kOceanSwell, L"swell", TYPE_FLOAT, anim, 0.6f, 0.f, 1.f, IDC_OCEAN_SWELL_EDIT,
            IDC_OCEAN_SWELL_SPIN, 0.02f);
    spinner(kOceanTimeScale, L"time_scale", TYPE_FLOAT, anim, 1.f, 0.f, 10.f,
            IDC_OCEAN_TIME_SCALE_EDIT, IDC_OCEAN_TIME_SCALE_SPIN, 0.05f);
    // The range starts at 1, so the spinner cannot give a seed of 0.
    intSpinner(kOceanSeed, L"seed", 1337, 1, 999999, IDC_OCEAN_SEED_EDIT, IDC_OCEAN_SEED_SPIN);
    // A length in scene units, which the host rescales with the system unit. The default of 90000
    // is 900 m at 0.01 m per unit.
    spinner(kOceanOuterRadius, L"outer_radius", TYPE_WORLD, 0, 90000.f, 100.f, 5e6f,
            IDC_OCEAN_OUTER_RADIUS_EDIT, IDC_OCEAN_OUTER_RADIUS_SPIN, 100.f);
    spinner(kOceanDetailRadius, L"detail_radius", TYPE_WORLD, 0, 5000.f, 50.f, 1e6f,
            IDC_OCEAN_DETAIL_RADIUS_EDIT, IDC_OCEAN_DETAIL_RADIUS_SPIN, 50.f);
    intSpinner(kOceanRadialRings, L"radial_rings", 500, 16, 512, IDC_OCEAN_RINGS_EDIT,
               IDC_OCEAN_RINGS_SPIN);
    intSpinner(kOceanAngularSegs, L"angular_segs", 1000, 16, 2048, IDC_OCEAN_SEGMENTS_EDIT,
               IDC_OCEAN_SEGMENTS_SPIN);
    // The default is the bottom of the range, so the spinner can only raise it.
    spinner(kOceanViewportLod, L"viewport_lod", TYPE_FLOAT, 0, 0.1f, 0.1f, 1.f,
            IDC_OCEAN_VIEWPORT_LOD_EDIT, IDC_OCEAN_VIEWPORT_LOD_SPIN, 0.05f);
    node(kOceanFollowNode, L"follow_node")
        .Tooltip(
            L"The node the detailed centre of the ocean mesh follows, and the wake's when the "
            L"ocean has no boat.")
        .Note(L"used only while the ocean has no boat");
    // The only parameter with an accessor, which lets a pick act on the ocean at once. boat2_node
    // and boat3_node only store their node.
    d.AddParam(kOceanBoatNode, L"boat_node", TYPE_INODE, 0, 0)
        .Accessor(&QKOceanPBAccessor)
        .Tooltip(
            L"The ocean's first boat: picking it moves the ocean under the boat and sizes "
            L"the mesh's radii for it.")
        .Note(
            L"a hull, its bow along its local +Y (a Box's `length`); nodes with a QK_Boat "
            L"modifier are boats too; an older scene's boat: once a scene file opens, the node "
            L"gets a QK_Boat modifier and the pick is cleared");
    // Ends short of 1: with a smoothing of 1 the roll filter in SolveBuoyancyMotion would have an
    // alpha of 0 and hold the first frame's roll throughout.
    plain(kOceanBuoySmooth, L"buoy_smooth", TYPE_FLOAT, 0, 0.85f, 0.f, 0.95f)
        .Tooltip(
            L"Buoyancy smoothing: 0 = a nimble boat that follows every wave, 0.95 = a heavy "
            L"ship.")
        .Note(kHeldForBoats);
    // The range runs to both sides of zero, because the trim can raise or lower the boat. As a
    // world length it follows a change of system unit.
    plain(kOceanBuoyDraft, L"buoy_draft", TYPE_WORLD, 0, 0.f, -10000.f, 10000.f)
        .Tooltip(
            L"Waterline trim on top of the automatic waterline; positive: the boat floats "
            L"higher.")
        .Note(kHeldForBoats);
    // The three tile sizes are plain floats in metres, not world lengths, so a change of system
    // unit leaves them alone. The defaults of 170, 32 and 6 are each about 5.3 times the next.
    plain(kOceanPatchL0, L"patch_l0", TYPE_FLOAT, 0, 170.f, 20.f, 2000.f)
        .Unit(L"m")
        .Tooltip(L"The tile size of the largest of the three wave cascades.");
    plain(kOceanPatchL1, L"patch_l1", TYPE_FLOAT, 0, 32.f, 5.f, 500.f)
        .Unit(L"m")
        .Tooltip(L"The tile size of the middle wave cascade.");
    plain(kOceanPatchL2, L"patch_l2", TYPE_FLOAT, 0, 6.f, 1.f, 100.f)
        .Unit(L"m")
        .Tooltip(L"The tile size of the finest wave cascade.");
    // Kept in metres under its own ID, apart from wake_size, so that an old number is not taken
    // for scene units: 100 m is 10000 units at 0.01 m per unit.
    plain(kOceanWakeSizeMetresLegacy, L"wake_size_m_legacy", TYPE_FLOAT, 0, 100.f, 20.f, 1000.f)
        .Unit(L"m")
        .Tooltip(L"The wake area of scenes saved before `wake_size`.")
        .Note(kMetresOnLoad);
    // A choice, not a cell count: the grid has 256 doubled that many times on a side, so 0 gives
    // 256, 1 gives 512 and 2 gives 1024.
    d.AddParam(kOceanWakeRes, L"wake_res", TYPE_INT, 0, 0)
        .Default(1)
        .Range(0, 2)
        .Tooltip(TooltipOfControl(OceanTooltipRows(), IDC_OCEAN_WAKE_RES))
        .Values({{0, L"a wake grid of 256 x 256 cells"},
                 {1, L"512 x 512 cells"},
                 {2, L"1024 x 1024 cells"}})
        .Note(kWakeOnly);
    plain(kOceanWakeStrength, L"wake_strength", TYPE_FLOAT, 0, 2.f, 0.f, 5.f)
        .Tooltip(L"The height of the waves a hull pushes.")
        .Note(kHeldForBoats);
    plain(kOceanPropWash, L"prop_wash", TYPE_FLOAT, 0, 1.2f, 0.f, 10.f)
        .Tooltip(L"The strength of the propellers' wash.")
        .Note(kHeldForBoats);
    plain(kOceanFoamStrength, L"foam_strength", TYPE_FLOAT, 0, 8.f, 0.f, 20.f)
        .Tooltip(L"The strength of the wake's foam.")
        .Note(kHeldForBoats);
    plain(kOceanFoamLife, L"foam_life", TYPE_FLOAT, 0, 4.f, 0.5f, 120.f)
        .Unit(L"s")
        .Tooltip(L"Seconds the wake's foam lasts.")
        .Note(kHeldForBoats);
    plain(kOceanSprayRate, L"spray_rate", TYPE_FLOAT, 0, 25.f, 0.f, 50.f)
        .Tooltip(L"How much bow spray a boat throws.")
        .Note(kHeldForBoats);
    d.AddParam(kOceanClipHull, L"clip_hull", TYPE_BOOL, 0, 0)
        .Default(true)
        .Tooltip(L"Hide the ocean surface inside the hull.")
        .Note(L"for a boat without a QK_Boat modifier (a modifier holds its boat's own)");
    d.AddParam(kOceanWakeColliders, L"wake_colliders", TYPE_INODE_TAB, P_VARIABLE_SIZE, 0)
        .Tooltip(L"Nodes meant to disturb the wake.")
        .Note(kNothingReadsIt);
    spinner(kOceanCrestFoam, L"crest_foam", TYPE_FLOAT, anim, 0.5f, 0.f, 2.f,
            IDC_OCEAN_CREST_FOAM_EDIT, IDC_OCEAN_CREST_FOAM_SPIN, 0.02f);
    // A plain string rather than TYPE_FILENAME, so the host does not track the folder as an asset
    // of the scene.
    d.AddParam(kOceanCacheDir, L"cache_dir", TYPE_STRING, 0, 0)
        .Default(L"")
        .Unit(L"folder")
        .Tooltip(
            L"The folder the wake run writes its wake frames to and the ocean reads them "
            L"from.")
        .Note(
            L"the wake cache folder; empty: `Ondrix_Cache/<scene file name>/` beside the "
            L"scene's file, or `Ondrix_Cache/Default` in the temporary folder in a scene "
            L"without a file");
    d.AddParam(kOceanCacheName, L"cache_name", TYPE_STRING, 0, 0)
        .Default(L"")
        .Tooltip(L"The base name of the wake frame files.")
        .Note(L"wake frames are `<cache_name>_####.qkwake`; empty: the node's name and `_wake`");
    plain(kOceanBowWave, L"bow_wave", TYPE_FLOAT, 0, 0.2f, 0.f, 3.f)
        .Tooltip(L"The height of the wave at the bow.")
        .Note(kNothingReadsIt);
    // The whole range is only 0.3, so the step is fine: 150 clicks from end to end.
    spinner(kOceanWakeViscosity, L"wake_viscosity", TYPE_FLOAT, 0, 0.f, 0.f, 0.3f,
            IDC_OCEAN_WAKE_VISCOSITY_EDIT, IDC_OCEAN_WAKE_VISCOSITY_SPIN, 0.002f)
        .Note(kWakeOnly);
    plain(kOceanWaterDrag, L"water_drag", TYPE_FLOAT, 0, 0.1f, 0.05f, 5.f)
        .Tooltip(L"How strongly the water slows a hull.")
        .Note(kNothingReadsIt);
    plain(kOceanSprayHeightMetresLegacy, L"spray_height_m_legacy", TYPE_FLOAT, 0, 1.5f, 0.1f, 8.f)
        .Unit(L"m")
        .Tooltip(L"The bow spray height of scenes saved before `spray_height`.")
        .Note(kMetresOnLoad);
    plain(kOceanWaveLengthMetresLegacy, L"wave_length_m_legacy", TYPE_FLOAT, 0, 0.f, 0.f, 600.f)
        .Unit(L"m")
        .Tooltip(L"The dominant wavelength of scenes saved before `wave_length`.")
        .Note(kMetresOnLoad);
    node(kOceanBoat2Node, L"boat2_node").Tooltip(L"The ocean's second boat.").Note(kOlderBoatPick);
    node(kOceanBoat3Node, L"boat3_node").Tooltip(L"The ocean's third boat.").Note(kOlderBoatPick);
    // SPIN_AUTOSCALE sizes the step by the value, since the same wave may be 0.86 units in one
    // scene and 860 in another. The default of 0 is only a start: Create gives a new ocean its
    // height.
    spinner(kOceanWaveHeight, L"wave_height", TYPE_WORLD, anim, 0.f, 0.f, 1e8f,
            IDC_OCEAN_WAVE_HEIGHT_EDIT, IDC_OCEAN_WAVE_HEIGHT_SPIN, SPIN_AUTOSCALE);
    // Unlike wave_height it is not animatable, so one wavelength holds for all frames.
    spinner(kOceanWaveLength, L"wave_length", TYPE_WORLD, 0, 0.f, 0.f, 1e9f,
            IDC_OCEAN_WAVE_LENGTH_EDIT, IDC_OCEAN_WAVE_LENGTH_SPIN, SPIN_AUTOSCALE);
    spinner(kOceanWakeSize, L"wake_size", TYPE_WORLD, 0, 0.f, 0.f, 1e9f, IDC_OCEAN_WAKE_SIZE_EDIT,
            IDC_OCEAN_WAKE_SIZE_SPIN, SPIN_AUTOSCALE)
        .Note(kWakeOnly);
    // The scene-unit successor of spray_height_m_legacy, whose default of 1.5 m would be 150 units
    // at 0.01 m per unit.
    plain(kOceanSprayHeight, L"spray_height", TYPE_WORLD, 0, 0.f, 0.f, 1e8f)
        .Tooltip(L"Bow spray height for a 30 m reference yacht, scaled with the boat's length.")
        .Note(kHeldForBoats);
    // The default must stay false: a file saved before this parameter existed has no value for it,
    // and false is what marks its lengths as metres. With true, such a scene would skip the
    // conversion.
    d.AddParam(kOceanUnitsMigrated, L"units_migrated", TYPE_BOOL, 0, 0)
        .Default(false)
        .Tooltip(
            L"The lengths are in scene units: true for every new ocean; a scene saved with "
            L"lengths in metres loads false and is converted once.");
    // The range allows negative frames, because an animation may start before frame 0. The
    // defaults of 0 and 100 count only once range_set is true.
    intSpinner(kOceanStartFrame, L"start_frame", 0, -100000, 100000, IDC_OCEAN_START_EDIT,
               IDC_OCEAN_START_SPIN)
        .Unit(L"frame")
        .Note(kRangeOfWake);
    intSpinner(kOceanEndFrame, L"end_frame", 100, -100000, 100000, IDC_OCEAN_END_EDIT,
               IDC_OCEAN_END_SPIN)
        .Unit(L"frame")
        .Note(kRangeOfWake);
    // False by default for the same reason as units_migrated: a scene without a stored value goes
    // on using its animation range.
    d.AddParam(kOceanRangeSet, L"range_set", TYPE_BOOL, 0, 0)
        .Default(false)
        .Tooltip(
            L"`start_frame` and `end_frame` hold the ocean's range: a new ocean takes the "
            L"scene's animation range once; false, the animation range stands.");
    // The rest say what their controls' tooltips say.
    TooltipsFromRollout(d, OceanTooltipRows());
    // Any value would do; the static only needs something to be initialized with.
    return true;
}();

// Hands out the file's own static; the caller must not delete it.
ClassDesc2* GetOceanDesc() {
    return &QKOceanDesc;
}

// Also a static of this file. Its parameters are complete only once the statics above have been
// built, so other files' static initializers must not rely on them.
ParamBlockDesc2* GetOceanBlockDesc() {
    return &gOceanBlockDesc;
}
