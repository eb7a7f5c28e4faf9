// The liquid simulator's class descriptor and its parameter block of 50
// parameters in six rollouts.

#include "resources/Module.h"
#include "resources/ResourceIds.h"
#include "simulator/LiquidSimulatorParts.h"
#include "simulator/RolloutTooltips.h"
#include "simulator/SubstepLevels.h"

// Registers the liquid simulator with 3ds Max as a creatable geometry object and describes its
// settings: rollouts, ranges, defaults, controls and the reference text for scripts. All of it
// happens while the module's static objects are constructed, from top to bottom: first the class
// descriptor, then the handlers and the still empty block descriptor, then the validators, and
// last an initializer that fills the block. That initializer passes the addresses of the earlier
// statics to the block, so they need static lifetime. The two functions at the end hand these same
// objects to the rest of the plugin.
constexpr Class_ID QK_OCEAN_CLASS_ID(0x6d110007, 0x4a220007);

class QKLiquidSimulatorDescClass : public ClassDesc2 {
public:
    // TRUE lists the class among the objects a user can create; FALSE would leave it usable only
    // from code and scripts.
    int IsPublic() override { return TRUE; }
    // The argument, which tells whether the object is being created for a file load, is ignored,
    // so new and loaded simulators start from the same constructor. The host takes over the
    // returned object.
    void* Create(BOOL) override { return new QKLiquidSimulator(); }
    const MCHAR* ClassName() override { return L"QK_LiquidSimulator"; }
    const MCHAR* NonLocalizedClassName() override { return L"QK_LiquidSimulator"; }
    const MCHAR* InternalName() override { return L"QK_LiquidSimulator"; }
    SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
    // Scene files store this ID together with the superclass ID to find the class again on
    // loading, so changing either one orphans the simulators in saved scenes.
    Class_ID ClassID() override { return QK_LIQUID_SIMULATOR_CLASS_ID; }
    const MCHAR* Category() override { return L"Ondrix"; }
    HINSTANCE HInstance() override { return hInstance; }
};

// The class descriptor is built before the parameter-block descriptor that
// registers with it.
static QKLiquidSimulatorDescClass QKLiquidSimulatorDesc;
// A single dialog handler is given to five of the six rollouts, so any state it keeps is shared
// between them.
static QKSimDlgProcClass QKSimDlgProc;
static QKSimColliderAccessorClass QKSimColliderAccessor;
// The flags commit the descriptor to details that are supplied later: P_AUTO_CONSTRUCT needs the
// reference number given by AutoConstruct, and P_AUTO_UI with P_MULTIMAP needs one AutoUI call for
// each rollout. Adding a flag here without its matching call below leaves the block incomplete.
static ParamBlockDesc2 gSimBlockDesc(0, L"Parameters", 0, &QKLiquidSimulatorDesc,
                                     P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP);

// Only ocean objects can be linked as the simulator's ocean.
class OceanNodeValidator : public PBValidator {
public:
    // Accepts an empty link, so that the ocean can be cleared, and otherwise decides by the class
    // of the object the node carries.
    BOOL Validate(PB2Value& v) override {
        auto* node = static_cast<INode*>(v.r);
        if (node == nullptr)
            return TRUE;
        Object* object = node->GetObjectRef();
        // FindBaseObject looks beneath any modifiers on the node. Comparing the ClassID of the
        // outer object instead would refuse an ocean as soon as a modifier was put on it. A node
        // without an object is refused.
        return object && object->FindBaseObject()->ClassID() == QK_OCEAN_CLASS_ID;
    }
};
static OceanNodeValidator gOceanNodeValidator;

// Forces are space warps.
class SpaceWarpValidator : public PBValidator {
public:
    // Tests the superclass and not one class, so a space warp of any kind passes, including those
    // of other plugins. An empty entry passes as well, while a node without an object does not.
    BOOL Validate(PB2Value& v) override {
        auto* node = static_cast<INode*>(v.r);
        if (node == nullptr)
            return TRUE;
        Object* object = node->GetObjectRef();
        return object && object->SuperClassID() == WSM_OBJECT_CLASS_ID;
    }
};
static SpaceWarpValidator gSpaceWarpValidator;

namespace {
// These numbers tie each parameter to its rollout: the same value goes to AutoUI, which names the
// dialog template, and to Map on the parameter. A control ID must exist in the template of the
// rollout its parameter is mapped to.
enum SimRollout : MapID {
    kRollSimulation = 0,
    kRollGrid = 1,
    kRollDynamics = 2,
    kRollMeshing = 3,
    kRollWhitewater = 4,
    kRollSceneLinks = 5,
};
// Keeps a parameter in the block, so it is still stored and loaded, but out of Track View.
constexpr int kHidden = P_INVISIBLE;
// Max starts a newly created object from the values last used for its class. Parameters with this
// flag start from their default instead, so a setting made for one simulator does not slip into
// the next.
constexpr int kReset = P_RESET_DEFAULT;

// Where a setting acts only in some cases, the reference says when.
constexpr wchar_t kGpuMesherOnly[] =
    L"acts only where the surface is meshed on the GPU (a run or `remesh` with `use_cuda` on "
    L"and a CUDA device): the CPU mesher does not read it; read when a run starts and by "
    L"`remesh` at each frame's time";
constexpr wchar_t kWhitewaterOnly[] = L"acts only with `whitewater` on";
constexpr wchar_t kNothingReadsIt[] = L"kept for older scenes and scripts; nothing reads it";

// The raw substep count each level stands for.
std::vector<std::pair<int, std::wstring>> SubstepLevelMeanings() {
    std::vector<std::pair<int, std::wstring>> meanings;
    // Levels count from 1 and the table from 0, so level 1 reads entry 0 and level 10 reads entry
    // 9. The loop follows the table's length, but the range of `substeps` is written out
    // separately as 1 to 10, so the two must be changed together.
    for (size_t level = 1; level <= kSubstepCountOfLevel.size(); ++level)
        meanings.push_back(
            {static_cast<int>(level),
             std::to_wstring(kSubstepCountOfLevel[level - 1]) + L" substeps per frame"});
    return meanings;
}
}  // namespace

// The constant exists only so that its initializer runs when the module loads. It has to stay
// below the block descriptor and the validators, because statics within one source file are
// constructed in the order they are written and the lambda uses them.
static const bool gSimBlockBuilt = [] {
    ParamBlockDesc2& d = gSimBlockDesc;
    // 0 is the reference number under which the simulator object holds this block; the object's
    // own reference handling must use the same number.
    d.AutoConstruct(0);
    d.AutoUI(kRollSimulation, IDD_SIM_SIMULATION, IDS_SIM_SIMULATION, 0, 0, &QKSimDlgProc);
    // This rollout passes no dialog handler: its controls work through the automatic binding of
    // parameters to spinners and check boxes alone.
    d.AutoUI(kRollGrid, IDD_SIM_GRID, IDS_SIM_GRID, 0, 0, nullptr);
    d.AutoUI(kRollDynamics, IDD_SIM_DYNAMICS, IDS_SIM_DYNAMICS, 0, APPENDROLL_CLOSED,
             &QKSimDlgProc);
    d.AutoUI(kRollMeshing, IDD_SIM_MESHING, IDS_SIM_MESHING, 0, 0, &QKSimDlgProc);
    d.AutoUI(kRollWhitewater, IDD_SIM_WHITEWATER, IDS_SIM_WHITEWATER, 0, APPENDROLL_CLOSED,
             &QKSimDlgProc);
    d.AutoUI(kRollSceneLinks, IDD_SIM_SCENE_LINKS, IDS_SIM_SCENE_LINKS, 0, 0, &QKSimDlgProc);

    // Scene spinners edit world floats in scene units, float spinners plain floats.
    auto spinner = [&](ParamType2 type, ParamID id, const MCHAR* name, int flags, float def,
                       float lo, float hi, MapID map, int edit, int spin, float step) {
        return d.AddParam(id, name, type, flags, 0)
            .Default(def)
            .Range(lo, hi)
            .Map(map)
            .Spinner(type == TYPE_WORLD ? EDITTYPE_UNIVERSE : EDITTYPE_FLOAT, edit, spin, step);
    };
    // Both wrappers only put the type in front and pass everything else on by position. For
    // `size_x` the values 100, 1 and 100000 thus become default, minimum and maximum; swapping
    // them would still compile, since all three are floats.
    auto worldSpinner = [&](auto... args) { return spinner(TYPE_WORLD, args...); };
    auto floatSpinner = [&](auto... args) { return spinner(TYPE_FLOAT, args...); };
    // Takes no flags and passes 0, so parameters made this way cannot be animated; an animatable
    // integer has to call AddParam directly. The spinner moves in whole steps.
    auto intSpinner = [&](ParamID id, const MCHAR* name, int def, int lo, int hi, MapID map,
                          int edit, int spin) {
        return d.AddParam(id, name, TYPE_INT, 0, 0)
            .Default(def)
            .Range(lo, hi)
            .Map(map)
            .Spinner(EDITTYPE_INT, edit, spin, 1.f);
    };
    auto check = [&](ParamID id, const MCHAR* name, bool def, MapID map, int control) {
        return d.AddParam(id, name, TYPE_BOOL, 0, 0).Default(def).Map(map).CheckBox(control);
    };
    // Adds a parameter without a rollout or a control, reachable from scripts only. As there is no
    // control whose tooltip could be borrowed at the end, each caller has to give its own Tooltip
    // text.
    auto plainFloat = [&](ParamID id, const MCHAR* name, int flags, float def, float lo, float hi) {
        return d.AddParam(id, name, TYPE_FLOAT, flags, 0).Default(def).Range(lo, hi);
    };

    worldSpinner(kSimSizeX, L"size_x", P_ANIMATABLE, 100.f, 1.f, 100000.f, kRollGrid,
                 IDC_SIM_SIZE_X_EDIT, IDC_SIM_SIZE_X_SPIN, 0.5f)
        .Unit(L"scene units, along local X");
    worldSpinner(kSimSizeY, L"size_y", P_ANIMATABLE, 100.f, 1.f, 100000.f, kRollGrid,
                 IDC_SIM_SIZE_Y_EDIT, IDC_SIM_SIZE_Y_SPIN, 0.5f)
        .Unit(L"scene units, along local Y");
    worldSpinner(kSimSizeZ, L"size_z", P_ANIMATABLE, 100.f, 1.f, 100000.f, kRollGrid,
                 IDC_SIM_SIZE_Z_EDIT, IDC_SIM_SIZE_Z_SPIN, 0.5f)
        .Unit(L"scene units, along local Z")
        .Note(L"the domain rises from the pivot; `size_x` and `size_y` are centred on it");
    // Not animatable, unlike the domain's sizes. The cost grows with the cube of the resolution:
    // the default domain of 100 units at 1.5 is about 67 cells a side, near 300,000 in total, and
    // half the cell size makes eight times as many.
    worldSpinner(kSimCellSize, L"cell_size", 0, 1.5f, 0.1f, 1000.f, kRollGrid, IDC_SIM_CELL_EDIT,
                 IDC_SIM_CELL_SPIN, 0.1f)
        .Note(
            L"read when a run starts; the smallest cell the grid uses is 0.25: below it the run "
            L"uses 0.25 and its log says so; `remesh` meshes a cache on the grid it gives, so it "
            L"must be the cell size the cache was simulated with");
    // Negative frames are allowed. The ranges of the start and the end frame are checked
    // separately, so the block itself does not enforce that the start comes first.
    intSpinner(kSimStartFrame, L"start_frame", 0, -100000, 100000, kRollSimulation,
               IDC_SIM_START_EDIT, IDC_SIM_START_SPIN)
        .Unit(L"frame");
    intSpinner(kSimEndFrame, L"end_frame", 100, -100000, 100000, kRollSimulation, IDC_SIM_END_EDIT,
               IDC_SIM_END_SPIN)
        .Unit(L"frame");
    // Up to about a hundred times the Earth's either way: a large scene made to
    // read as a miniature, or liquid falling up. The solver keeps every
    // particle well beyond this; far beyond it a run loses them all.
    d.AddParam(kSimGravity, L"gravity", TYPE_FLOAT, 0, 0)
        .Default(9.81f)
        .Range(-1000.f, 1000.f)
        .Map(kRollDynamics)
        .Spinner(EDITTYPE_FLOAT, IDC_SIM_GRAVITY_EDIT, IDC_SIM_GRAVITY_SPIN, 0.1f)
        .Unit(L"m/s^2")
        .Note(L"pulls along world -Z; negative pulls up");
    plainFloat(kSimFlip, L"flip", kHidden, 0.95f, 0.f, 1.f)
        .Tooltip(L"The FLIP share of the particle velocity update (the rest is PIC).")
        .Note(L"nothing reads it: the solver's FLIP share is fixed at 0.95");
    d.AddParam(kSimOutput, L"output", TYPE_STRING, 0, 0)
        .Default(L"")
        .Unit(L"folder")
        .Tooltip(L"The folder the simulation writes its cache frames to and reads them from.")
        .Note(
            L"the cache folder; empty: `Ondrix_Cache/<scene file name>/` beside the scene's "
            L"file, or, in a scene without a file, a folder `Ondrix_Cache/Unsaved_<process>_"
            L"<time>_<n>` in the temporary folder, which the first Simulate stores here and "
            L"which moves beside the scene when the scene is saved");
    // The table starts empty and grows as nodes are picked. Without P_NO_REF the block holds real
    // references, so the simulator is notified when a source changes or is deleted.
    d.AddParam(kSimSources, L"sources", TYPE_INODE_TAB, P_VARIABLE_SIZE, 0)
        .Map(kRollSceneLinks)
        .NodeListBox(IDC_SIM_SOURCES_LIST, IDC_SIM_SOURCES_ADD, 0, IDC_SIM_SOURCES_REMOVE);
    // P_NO_REF stores bare node pointers, so the colliders do not become dependencies of the
    // simulator and the block gets no notice about them. For the same reason the list needs the
    // separate `collider_refs` parameter to survive in a scene file. The accessor is called when
    // the table's values are read or written.
    d.AddParam(kSimColliders, L"colliders", TYPE_INODE_TAB, P_VARIABLE_SIZE | P_NO_REF, 0)
        .Map(kRollSceneLinks)
        .NodeListBox(IDC_SIM_COLLIDERS_LIST, IDC_SIM_COLLIDERS_ADD, 0, IDC_SIM_COLLIDERS_REMOVE)
        .Accessor(&QKSimColliderAccessor);
    check(kSimShowMesh, L"show_mesh", true, kRollMeshing, IDC_SIM_SHOW_MESH);
    check(kSimWhitewater, L"whitewater", true, kRollWhitewater, IDC_SIM_WHITEWATER)
        .Note(
            L"made once a frame where liquid hits an object of `colliders` (not a domain wall) "
            L"faster than 0.75 m/s against it, or moves more than 0.85 m/s faster or slower than "
            L"the flow around it (on the GPU only where that flow itself moves at 1.2 m/s or "
            L"more): the further above those speeds, the likelier, times `whitewater_rate`; "
            L"speeds are real ones, through the scene's units. Spray where it is thrown up into "
            L"the air, foam on the surface, bubbles under it; each lives 0.6 to 1.4 times "
            L"`whitewater_life`, at most 250,000 at a time. Calm liquid makes none, and a run "
            L"that made none says so in its summary");
    floatSpinner(kSimWhitewaterRate, L"whitewater_rate", 0, 2.5f, 0.f, 20.f, kRollWhitewater,
                 IDC_SIM_WW_RATE_EDIT, IDC_SIM_WW_RATE_SPIN, 0.1f)
        .Note(kWhitewaterOnly);
    floatSpinner(kSimWhitewaterLife, L"whitewater_life", 0, 2.f, 0.1f, 30.f, kRollWhitewater,
                 IDC_SIM_WW_LIFE_EDIT, IDC_SIM_WW_LIFE_SPIN, 0.1f)
        .Unit(L"s")
        .Note(kWhitewaterOnly);
    // The stored number is a level, not a count. Code that needs the real number of substeps has
    // to look it up in kSubstepCountOfLevel, after checking `substeps_scaled`.
    intSpinner(kSimSubsteps, L"substeps", 2, 1, 10, kRollDynamics, IDC_SIM_SUBSTEPS_EDIT,
               IDC_SIM_SUBSTEPS_SPIN)
        .Unit(L"level")
        .Values(SubstepLevelMeanings())
        .Note(L"more substeps when `speed_percent` is above 100 (at most 40)");
    intSpinner(kSimPressureIters, L"pressure_iters", 100, 10, 200, kRollDynamics,
               IDC_SIM_PRESSURE_EDIT, IDC_SIM_PRESSURE_SPIN)
        .Unit(L"iterations per substep");
    floatSpinner(kSimViscosity, L"viscosity", 0, 0.f, 0.f, 1.f, kRollDynamics,
                 IDC_SIM_VISCOSITY_EDIT, IDC_SIM_VISCOSITY_SPIN, 0.01f);
    check(kSimClosedX, L"closed_x", true, kRollGrid, IDC_SIM_CLOSED_X);
    check(kSimClosedY, L"closed_y", true, kRollGrid, IDC_SIM_CLOSED_Y);
    check(kSimClosedBottom, L"closed_bottom", true, kRollGrid, IDC_SIM_CLOSED_BOTTOM);
    check(kSimClosedTop, L"closed_top", false, kRollGrid, IDC_SIM_CLOSED_TOP);
    floatSpinner(kSimMotionBlurScale, L"motion_blur_scale", 0, 1.f, 0.f, 10.f, kRollMeshing,
                 IDC_SIM_BLUR_EDIT, IDC_SIM_BLUR_SPIN, 0.05f);
    check(kSimShowParticles, L"show_particles", false, kRollMeshing, IDC_SIM_SHOW_PARTICLES);
    check(kSimShowWhitewater, L"show_whitewater", false, kRollMeshing, IDC_SIM_SHOW_WHITEWATER)
        .Note(L"shows what a run made with `whitewater` on");
    check(kSimUseCuda, L"use_cuda", true, kRollMeshing, IDC_SIM_USE_CUDA);
    // The stored value is the position in the combo box, so the string IDs, the Values list and
    // the range must keep the same order and length: 2 selects IDS_SMOOTH_MEDIUM and is documented
    // as Medium. A new level has to be added to all three.
    d.AddParam(kSimSmoothMesh, L"smooth_mesh", TYPE_INT, 0, 0)
        .Default(1)
        .Range(0, 3)
        .Map(kRollMeshing)
        .IntComboBox(IDC_SIM_SMOOTH_MESH,
                     {IDS_SMOOTH_OFF, IDS_SMOOTH_LOW, IDS_SMOOTH_MEDIUM, IDS_SMOOTH_HIGH})
        .Values({{0, L"Off"}, {1, L"Low"}, {2, L"Medium"}, {3, L"High"}});
    d.AddParam(kSimCacheName, L"cache_name", TYPE_STRING, 0, 0)
        .Default(L"")
        .Tooltip(L"The base name of the cache frame files.")
        .Note(
            L"frames are `<cache_name>_####.qkc` in the cache folder; empty: the node's name, "
            L"which the first Simulate stores here");
    // The space warp rule is given twice, as the superclass for picking and as the validator that
    // tests a node in code. Loosening only one of them would leave the other still refusing the
    // node.
    d.AddParam(kSimForces, L"forces", TYPE_INODE_TAB, P_VARIABLE_SIZE, 0)
        .SClassID(WSM_OBJECT_CLASS_ID)
        .Validator(&gSpaceWarpValidator)
        .Map(kRollSceneLinks)
        .NodeListBox(IDC_SIM_FORCES_LIST, IDC_SIM_FORCES_ADD, 0, IDC_SIM_FORCES_REMOVE);
    d.AddParam(kSimVpUpdate, L"vp_update", TYPE_INT, 0, 0)
        .Default(0)
        .Range(0, 2)
        .Map(kRollMeshing)
        .IntComboBox(IDC_SIM_VP_UPDATE, {IDS_VP_EVERY_5, IDS_VP_ADAPTIVE, IDS_VP_EVERY_FRAME})
        .Values(
            {{0, L"Every 5 Fr"}, {1, L"Adaptive (at least 120 ms apart)"}, {2, L"Every Frame"}});
    floatSpinner(kSimSurfaceTension, L"surface_tension", 0, 0.f, 0.f, 20.f, kRollDynamics,
                 IDC_SIM_TENSION_EDIT, IDC_SIM_TENSION_SPIN, 0.1f)
        .Note(
            L"the frame simulated on the GPU pulls the liquid together by it; the CPU frame "
            L"does not, there it only rounds the surface mesh (so `remesh` changes the mesh "
            L"by it on the CPU as well)");
    // The default sits at the top of the range, so levelling is at full strength unless a script
    // lowers it.
    plainFloat(kSimStillLeveling, L"still_leveling", P_ANIMATABLE, 5.f, 0.f, 5.f)
        .Tooltip(
            L"How strongly the mesher levels the surface of still liquid (0 = off, 5 = "
            L"flattest).")
        .Note(kGpuMesherOnly);
    // Measured in cells, so its effect scales with the grid: 0.2 at the default cell size of 1.5
    // is 0.3 scene units, and at a cell size of 3 it is 0.6.
    plainFloat(kSimFilmThicknessBias, L"film_thickness_bias", P_ANIMATABLE, 0.2f, 0.f, 1.f)
        .Unit(L"cells")
        .Tooltip(
            L"How much thicker the mesher makes thin films of liquid on the floor, in "
            L"cells.")
        .Note(kGpuMesherOnly);
    plainFloat(kSimSettleThreshold, L"settle_threshold", P_ANIMATABLE | kHidden, 0.11f, 0.f, 2.f)
        .Tooltip(L"The speed below which liquid settles.")
        .Note(L"nothing reads it: `sleep_strength` sets how the liquid settles");
    plainFloat(kSimRestDamping, L"rest_damping", P_ANIMATABLE | kHidden, 0.5f, 0.f, 0.99f)
        .Tooltip(L"How strongly settling liquid is slowed.")
        .Note(L"nothing reads it: `sleep_strength` sets how the liquid settles");
    plainFloat(kSimBorderSmooth, L"border_smooth", P_ANIMATABLE, 1.f, 0.f, 1.f)
        .Tooltip(
            L"How strongly the mesher smooths the surface near the domain's border (0 = "
            L"off, 1 = full).")
        .Note(kGpuMesherOnly);
    d.AddParam(kSimSleepSteps, L"sleep_steps", TYPE_INT, P_ANIMATABLE | kHidden, 0)
        .Default(13)
        .Range(0, 60)
        .Tooltip(L"The substeps a settled particle waits before it sleeps.")
        .Note(L"nothing reads it: `sleep_strength` sets how the liquid settles");
    floatSpinner(kSimDropletAdhesion, L"droplet_adhesion", P_ANIMATABLE, 0.5f, 0.f, 2.f,
                 kRollDynamics, IDC_SIM_ADHESION_EDIT, IDC_SIM_ADHESION_SPIN, 0.05f)
        .Note(
            L"acts only in frames simulated on the GPU (`use_cuda` on and a CUDA device, or the "
            L"host's `--emulated-cuda-devices`), and there only on lone droplets within about "
            L"a cell of an object of `colliders` while `viscosity` is below 0.5: the CPU frame "
            L"does not read it, so a CPU run is the same whatever its value");
    d.AddParam(kSimPressureSolver, L"pressure_solver", TYPE_INT, kHidden, 0)
        .Default(1)
        .Range(0, 1)
        .Tooltip(L"The pressure solver's kind.")
        .Note(kNothingReadsIt);
    // One reference, not a table like `colliders`, so the whole list travels in a single object.
    // Being a real reference, it is written to the scene file and its pointers are restored on
    // loading.
    d.AddParam(kSimColliderRefs, L"collider_refs", TYPE_REFTARG, kHidden, 0)
        .Tooltip(
            L"The nodes of `colliders` as the scene file keeps them; loading a scene "
            L"rebuilds `colliders` from it.");
    floatSpinner(kSimSleepStrength, L"sleep_strength", P_ANIMATABLE, 0.5f, 0.f, 1.f, kRollDynamics,
                 IDC_SIM_SLEEP_EDIT, IDC_SIM_SLEEP_SPIN, 0.05f);
    // The default must stay false. A scene file that lacks this parameter leaves it at its
    // default, which is how an old scene is recognised; with true, its raw count of 4 substeps
    // would be taken for level 4. New simulators therefore have to set it to true themselves.
    d.AddParam(kSimSubstepsScaled, L"substeps_scaled", TYPE_BOOL, 0, 0)
        .Default(false)
        .Tooltip(
            L"`substeps` holds a level, not a count of substeps: true for every new "
            L"simulator; a scene saved before levels existed loads false and is converted "
            L"once.");
    floatSpinner(kSimWallStick, L"wall_stick", P_ANIMATABLE, 1.f, 0.f, 3.f, kRollDynamics,
                 IDC_SIM_WALL_STICK_EDIT, IDC_SIM_WALL_STICK_SPIN, 0.05f)
        .Note(
            L"acts only in frames simulated on the GPU (`use_cuda` on and a CUDA device, or the "
            L"host's `--emulated-cuda-devices`), and there only with `viscosity` above 0, on "
            L"liquid within 1.5 cells of an object of `colliders`: below 1 the liquid slips "
            L"more, above 1 it clings. The CPU frame does not read it, so a CPU run is the "
            L"same whatever its value");
    // Shares its accessor object with `colliders`, so the accessor has to tell the two apart by
    // parameter ID. It has no rollout mapping, so no control is bound to it automatically.
    d.AddParam(kSimOceanNode, L"ocean_node", TYPE_INODE, 0, 0)
        .Validator(&gOceanNodeValidator)
        .Accessor(&QKSimColliderAccessor)
        .Tooltip(
            L"The QK_Ocean the domain is linked to: the domain starts filled with its water, "
            L"its waves move the liquid and its boat becomes a collider.")
        .Note(
            L"QK_Ocean nodes only; while it is set, `speed_percent` and the turbulence are not "
            L"used and the domain's side walls and floor are closed, its top open");
    floatSpinner(kSimMixPercent, L"mix_percent", P_ANIMATABLE, 0.f, 0.f, 100.f, kRollDynamics,
                 IDC_SIM_MIX_EDIT, IDC_SIM_MIX_SPIN, 1.f)
        .Unit(L"%")
        .Note(
            L"read when a run starts; acts only where liquids of sources with different "
            L"`color_number`s meet");
    floatSpinner(kSimSpeedPercent, L"speed_percent", P_ANIMATABLE, 100.f, 10.f, 200.f,
                 kRollDynamics, IDC_SIM_SPEED_EDIT, IDC_SIM_SPEED_SPIN, 1.f)
        .Unit(L"% of real time")
        .Note(L"not used while `ocean_node` is set");
    // The default of 0 turns turbulence off, and the reset flag makes that hold for each newly
    // created simulator, even right after one with strong turbulence.
    floatSpinner(kSimTurbulenceStrength, L"turbulence_strength", P_ANIMATABLE | kReset, 0.f, 0.f,
                 100.f, kRollDynamics, IDC_SIM_TURB_STRENGTH_EDIT, IDC_SIM_TURB_STRENGTH_SPIN, 0.1f)
        .Unit(L"m/s^2");
    worldSpinner(kSimTurbulenceSize, L"turbulence_size", P_ANIMATABLE | kReset, 15.f, 0.1f,
                 100000.f, kRollDynamics, IDC_SIM_TURB_SIZE_EDIT, IDC_SIM_TURB_SIZE_SPIN, 0.5f)
        .Note(L"acts only with `turbulence_strength` above 0");
    floatSpinner(kSimTurbulenceRate, L"turbulence_rate", P_ANIMATABLE | kReset, 1.f, 0.f, 20.f,
                 kRollDynamics, IDC_SIM_TURB_RATE_EDIT, IDC_SIM_TURB_RATE_SPIN, 0.05f)
        .Unit(L"changes per second")
        .Note(L"acts only with `turbulence_strength` above 0");
    floatSpinner(kSimViewportDetail, L"viewport_detail", kReset, 100.f, 10.f, 100.f, kRollMeshing,
                 IDC_SIM_DETAIL_EDIT, IDC_SIM_DETAIL_SPIN, 5.f)
        .Unit(L"%")
        .Note(L"the viewport only");
    // The rest say what their controls' tooltips say.
    TooltipsFromRollout(d, SimulatorTooltipRows());
    // By now all parameters have been added. The tooltip step just before this has to stay last,
    // because it fills in texts for parameters that are already in the block.
    return true;
}();

// Returns the one descriptor of the class, never null. It belongs to this module and must not be
// deleted.
ClassDesc2* GetLiquidSimulatorDesc() {
    return &QKLiquidSimulatorDesc;
}

// The block is complete only once this file's statics have been constructed. A static initializer
// in another source file that calls this could run earlier and find the descriptor unfilled, so it
// should be used from normal plugin start-up onwards.
ParamBlockDesc2* GetLiquidSimulatorBlockDesc() {
    return &gSimBlockDesc;
}
