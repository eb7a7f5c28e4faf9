/*
 * Publishes a table of script-callable functions and answers calls to them by id. The constructor
 * registers each function's name, result type and parameters when the static instance is built;
 * later calls reach _dispatch_fn, which picks arguments out by position, runs the operation and
 * loads its answer. The table and the switch must agree on id, argument order and result type,
 * because nothing here compares them. Refusals travel in the result, as false or a message, while
 * the returned status tells only whether the id is known.
 */
#include "entry/OndrixInterface.h"

#include <string>

#include "effects/ForceStats.h"
#include "effects/TyFlowCoupling.h"
#include "entry/LaterServices.h"
#include "ocean/OceanRollout.h"
#include "ocean/OceanWakeRun.h"
#include "platform/max/Max.h"
#include "simulator/Presets.h"
#include "simulator/Remesh.h"
#include "simulator/SimulationRun.h"

namespace {

// Built during the module's static initialisation, so the function table is filled without an
// explicit call. The constructor uses no other static object of this file, so the order of
// definitions does not matter to it.
OndrixFPInterface gOndrixInterface;

// Name and description are for the script writer; values are matched by their place in the braces,
// so index 0 in _dispatch_fn is the first entry of the list.
FPParamDef NodeParam(const wchar_t* name, const wchar_t* description) {
    return FPParamDef{name, TYPE_INODE, description};
}
// TYPE_STRING is the tag StringArgument checks for; a text parameter declared with another type
// would be read as none.
FPParamDef StringParam(const wchar_t* name, const wchar_t* description) {
    return FPParamDef{name, TYPE_STRING, description};
}

// Parameter values a script left out, or gave the wrong type, count as none.
INode* NodeArgument(FPParams* params, int index) {
    // The null test comes first because Count() goes through the pointer. With one argument
    // supplied, index 1 gives 1 >= 1 and answers null instead of reading past the list.
    if (params == nullptr || index >= params->Count())
        return nullptr;
    // The type tag says which field of the value was set, so `n` is read only after the tag
    // matches.
    const FPValue& value = params->params[index];
    return value.type == TYPE_INODE ? value.n : nullptr;
}
// Returns the pointer held in the parameter value, not a copy, so it is for use during the call
// and not for keeping.
const MCHAR* StringArgument(FPParams* params, int index) {
    if (params == nullptr || index >= params->Count())
        return nullptr;
    const FPValue& value = params->params[index];
    return value.type == TYPE_STRING ? value.s : nullptr;
}

// A missing path ends in false before savePreset is reached, so that function gets a non-null
// path. The node is not checked here: a null one is passed on.
bool SavePresetCall(FPParams* params) {
    const MCHAR* path = StringArgument(params, 1);
    return path != nullptr && savePreset(NodeArgument(params, 0), path);
}
bool LoadPresetCall(FPParams* params) {
    const MCHAR* path = StringArgument(params, 1);
    // The path is tested first: a call with the node alone has a count of 1, so the path is null
    // and loadPreset does not run.
    return path != nullptr && loadPreset(NodeArgument(params, 0), path);
}

// A text result stays valid until the same function is called again: each
// function keeps its own.
void LoadText(FPValue& result, std::wstring& kept, std::wstring text) {
    // The move comes before c_str(), as the result must point into `kept`: `text` ends with this
    // call. The assignment may free the old buffer, which is why an earlier answer of the same
    // function lapses.
    kept = std::move(text);
    result.LoadString(kept.c_str());
}

}  // namespace

// Hands out the existing object and builds nothing, so it is for use once the module's static
// objects are constructed.
OndrixFPInterface& OndrixInterface() {
    return gOndrixInterface;
}

// FP_CORE makes this a core interface, which scripts reach as a global named `ondrix`. Each entry
// is tied to its case by the explicit id, not by its place in the table, so gaps in the numbering,
// such as 9 and 10, need no filler.
OndrixFPInterface::OndrixFPInterface()
    : FPStaticInterface(ONDRIX_INTERFACE_ID, L"ondrix", 0, nullptr, FP_CORE) {
    // What each function does and answers is published with it, so a script
    // writer's reference is read from this table.
    const FPParamDef simulator = NodeParam(L"node", L"a liquid simulator");
    // Differs from `simulator` only in the published parameter name; dispatch reads by position
    // and does not notice.
    const FPParamDef liquidSimulator = NodeParam(L"simulator", L"a liquid simulator");
    const FPParamDef ocean = NodeParam(L"ocean", L"a QK_Ocean");
    // TYPE_BOOL pairs with LoadBool in the matching case and TYPE_STRING with LoadText. Changing
    // one side alone would publish a type that the answer does not have.
    AppendFunction(kOndrixSimulate, L"simulate", 0, TYPE_BOOL, 0, {simulator},
                   L"starts a simulation run of the simulator over its frame range, in the "
                   L"background; false when the run is refused");
    AppendFunction(kOndrixClearCache, L"clearCache", 0, TYPE_BOOL, 0, {simulator},
                   L"deletes the simulator's cache frames of its frame range; false when a "
                   L"frame stayed (a read-only file, a folder the system will not let the user "
                   L"delete from), which the log names with why");
    // The node is entry 0 and the path entry 1, the indexes SavePresetCall reads. Swapped, index 1
    // would hold a node, the string check would fail and the call would answer false.
    AppendFunction(kOndrixSavePreset, L"savePreset", 0, TYPE_BOOL, 0,
                   {simulator, StringParam(L"path", L"the preset file to write (.qkpreset)")},
                   L"writes the simulator's settings to a preset file; true when it was written");
    AppendFunction(kOndrixLoadPreset, L"loadPreset", 0, TYPE_BOOL, 0,
                   {simulator, StringParam(L"path", L"the preset file to read")},
                   L"reads a preset file into the simulator as one undo step");
    AppendFunction(kOndrixRemesh, L"remesh", 0, TYPE_BOOL, 0, {simulator},
                   L"builds the surface mesh of every cached frame of the simulator's "
                   L"`start_frame` to `end_frame` again and rewrites each frame file in place "
                   L"(its particles and whitewater stay as cached; frames without a file are "
                   L"skipped), then sets `show_mesh`; it returns when the last frame is written. "
                   L"The mesh follows the simulator's `viscosity` and `surface_tension` (at "
                   L"time 0), `still_leveling`, `film_thickness_bias` and `border_smooth` (at "
                   L"each frame's time; the GPU mesher alone reads them, with `use_cuda` and a "
                   L"device) and the colliders at each frame. What finds and places the "
                   L"particles must match the cache: `output` and `cache_name` (which files), "
                   L"`size_x`, `size_y`, `size_z` and `cell_size` (the grid they are meshed "
                   L"on) and the `closed_*` walls; changed, the frames are meshed on another "
                   L"grid. False when no frame was cached, one could not be written, Esc "
                   L"stopped it, or a simulation or another remesh runs");
    // The list is empty and the matching case does not read `params`, so none need be present.
    AppendFunction(kOndrixStopSimulation, L"stopSimulation", 0, TYPE_BOOL, 0, {},
                   L"asks the running simulation to stop after its current frame; false when "
                   L"none runs");
    AppendFunction(kOndrixPauseSimulation, L"pauseSimulation", 0, TYPE_BOOL, 0, {},
                   L"pauses the running simulation, or resumes a paused one; false when none "
                   L"runs");
    AppendFunction(kOndrixIsSimulating, L"isSimulating", 0, TYPE_BOOL, 0, {},
                   L"whether a simulation runs");
    AppendFunction(kOndrixIsPaused, L"isPaused", 0, TYPE_BOOL, 0, {},
                   L"whether a simulation runs and is paused");
    AppendFunction(kOndrixForceStats, L"forceStats", 0, TYPE_STRING, 0, {},
                   L"the statistics of the liquid forces since `forceStatsReset` (nothing is "
                   L"kept before the first) as one line of fields: `calls` the forces "
                   L"evaluated for a particle, `wet` those with the particle at least partly "
                   L"in the liquid, `threads` the threads that evaluated them, `tMin` and "
                   L"`tMax` the earliest and latest time asked, in ticks (4800 a second; "
                   L"2147483647 and -2147483648 before any), `liquidFrame` the liquid frame "
                   L"the last evaluation read (-2147483648: none yet) and `liquidParticles` "
                   L"its particle count (0: no liquid), `lastPos` and `lastVel` the last "
                   L"particle's position (scene units, world) and velocity (scene units per "
                   L"frame), `lastSub` the share of it under the liquid (0 to 1) and `lastAcc` "
                   L"the force returned for it (Push: scene units per frame squared; Rotate: a "
                   L"spin in degrees per frame); a `debugRawZ` force is not counted");
    AppendFunction(kOndrixForceStatsReset, L"forceStatsReset", 0, TYPE_BOOL, 0, {},
                   L"clears the liquid force statistics and starts collecting them; always true");
    AppendFunction(kOndrixConnectTyFlow, L"connectTyFlow", 0, TYPE_STRING, 0,
                   {liquidSimulator, NodeParam(L"tyflow", L"a tyFlow")},
                   L"couples the tyFlow with the simulated liquid; the report, empty when it "
                   L"failed");
    AppendFunction(kOndrixCreateTyFlow, L"createTyFlow", 0, TYPE_STRING, 0, {liquidSimulator},
                   L"creates a tyFlow from the selection and couples it with the liquid; the "
                   L"report or the error");
    // The boat comes second so that it can be left out: index 1 then lies past the count, and
    // NodeArgument yields the null that stands for the first boat.
    AppendFunction(kOndrixBakeBuoyancy, L"bakeBuoyancy", 0, TYPE_STRING, 0,
                   {ocean, NodeParam(L"boat",
                                     L"the hull, its bow along its local +Y; null: the "
                                     L"ocean's first boat")},
                   L"floats the boat on the ocean's waves over the ocean's frame range as a "
                   L"\"QK_Ocean_Buoyancy\" animation layer; the message (\"Error: ...\" when "
                   L"refused)");
    AppendFunction(kOndrixResetBuoyancy, L"resetBuoyancy", 0, TYPE_STRING, 0,
                   {NodeParam(L"boat", L"a hull with a baked layer")},
                   L"removes the boat's buoyancy layers; the message");
    // The run goes on in the background after the message is back, so a script follows it with
    // isOceanSimulating instead of waiting for this call to end.
    AppendFunction(kOndrixSimulateOceanWake, L"simulateOceanWake", 0, TYPE_STRING, 0, {ocean},
                   L"bakes each boat's buoyancy, then simulates the boats' wakes over the "
                   L"ocean's `start_frame` to `end_frame` in the background into its wake "
                   L"cache; stops the wake run when one runs; the message (\"Error: ...\" "
                   L"when refused)");
    AppendFunction(
        kOndrixClearOceanWake, L"clearOceanWake", 0, TYPE_STRING, 0, {ocean},
        L"deletes the ocean's wake cache frames; the message (\"Error: ...\", naming the "
        L"frames that stayed and why, when some could not be deleted)");
    AppendFunction(kOndrixIsOceanSimulating, L"isOceanSimulating", 0, TYPE_BOOL, 0, {},
                   L"whether a wake run runs");
    AppendFunction(kOndrixStopOceanWake, L"stopOceanWake", 0, TYPE_BOOL, 0, {},
                   L"asks the wake run to stop; false when none runs");
    AppendFunction(kOndrixPauseOceanWake, L"pauseOceanWake", 0, TYPE_BOOL, 0, {},
                   L"pauses the wake run, or resumes a paused one");
    AppendFunction(kOndrixIsOceanPaused, L"isOceanPaused", 0, TYPE_BOOL, 0, {},
                   L"whether a wake run runs and is paused");
}

// A refused operation still returns FPS_OK, with false or an error text in `result`. The time
// parameter is unnamed: the time of the call reaches none of the operations.
int OndrixFPInterface::_dispatch_fn(FunctionID id, TimeValue, FPValue& result, FPParams* params) {
    // These statics outlive the call, as the pointer in `result` needs. With one string per text
    // function, a bakeBuoyancy message survives a later forceStats call but not a second
    // bakeBuoyancy.
    static std::wstring forceStatsText, connectText, createText, bakeText, resetText, wakeText,
        clearWakeText;
    switch (id) {
        case kOndrixSimulate:
            result.LoadBool(simulate(NodeArgument(params, 0)));
            return FPS_OK;
        case kOndrixClearCache:
            result.LoadBool(clearCache(NodeArgument(params, 0)));
            return FPS_OK;
        case kOndrixSavePreset:
            result.LoadBool(SavePresetCall(params));
            return FPS_OK;
        case kOndrixLoadPreset:
            result.LoadBool(LoadPresetCall(params));
            return FPS_OK;
        case kOndrixRemesh:
            // The script waits here until the frames are rewritten, whereas simulate returns once
            // its run has started.
            result.LoadBool(remesh(NodeArgument(params, 0)));
            return FPS_OK;
        case kOndrixStopSimulation:
            result.LoadBool(stopSimulation());
            return FPS_OK;
        case kOndrixPauseSimulation:
            result.LoadBool(pauseSimulation());
            return FPS_OK;
        case kOndrixIsSimulating:
            result.LoadBool(isSimulating());
            return FPS_OK;
        case kOndrixIsPaused:
            result.LoadBool(isPaused());
            return FPS_OK;
        case kOndrixForceStats:
            // The statistics are UTF-8 and are widened for the wide result. The temporary narrow
            // string lives to the end of the full expression, so c_str() stays valid through the
            // conversion.
            LoadText(result, forceStatsText, WStr::FromUTF8(LiquidForceStatsText().c_str()).str());
            return FPS_OK;
        case kOndrixForceStatsReset:
            ResetLiquidForceStats();
            // The published type is TYPE_BOOL, so a fixed true fills the result; otherwise the
            // script would get a value that this call had not loaded.
            result.LoadBool(true);
            return FPS_OK;
        case kOndrixConnectTyFlow:
            LoadText(result, connectText,
                     ConnectTyFlow(NodeArgument(params, 0), NodeArgument(params, 1)));
            return FPS_OK;
        case kOndrixCreateTyFlow:
            LoadText(result, createText, CreateTyFlow(NodeArgument(params, 0)));
            return FPS_OK;
        case kOndrixBakeBuoyancy:
            LoadText(result, bakeText,
                     BakeBuoyancy(NodeArgument(params, 0), NodeArgument(params, 1)));
            return FPS_OK;
        case kOndrixResetBuoyancy:
            LoadText(result, resetText, ResetBuoyancy(NodeArgument(params, 0)));
            return FPS_OK;
        case kOndrixSimulateOceanWake:
            LoadText(result, wakeText, simulateOceanWake(NodeArgument(params, 0)));
            return FPS_OK;
        case kOndrixClearOceanWake:
            LoadText(result, clearWakeText, clearOceanWake(NodeArgument(params, 0)));
            return FPS_OK;
        case kOndrixIsOceanSimulating:
            result.LoadBool(isOceanSimulating());
            return FPS_OK;
        case kOndrixStopOceanWake:
            result.LoadBool(stopOceanWake());
            return FPS_OK;
        case kOndrixPauseOceanWake:
            result.LoadBool(pauseOceanWake());
            return FPS_OK;
        case kOndrixIsOceanPaused:
            result.LoadBool(isOceanPaused());
            return FPS_OK;
        default:
            // Reached for ids without a case, such as 9 or 10. `result` is left as it came, so the
            // status must be looked at before the value.
            return FPS_NO_SUCH_FUNCTION;
    }
}
