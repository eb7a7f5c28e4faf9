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

OndrixFPInterface gOndrixInterface;

FPParamDef NodeParam(const wchar_t* name) {
    return FPParamDef{name, TYPE_INODE};
}
FPParamDef StringParam(const wchar_t* name) {
    return FPParamDef{name, TYPE_STRING};
}

// Parameter values a script left out, or gave the wrong type, count as none.
INode* NodeArgument(FPParams* params, int index) {
    if (params == nullptr || index >= params->Count())
        return nullptr;
    const FPValue& value = params->params[index];
    return value.type == TYPE_INODE ? value.n : nullptr;
}
const MCHAR* StringArgument(FPParams* params, int index) {
    if (params == nullptr || index >= params->Count())
        return nullptr;
    const FPValue& value = params->params[index];
    return value.type == TYPE_STRING ? value.s : nullptr;
}

bool SavePresetCall(FPParams* params) {
    const MCHAR* path = StringArgument(params, 1);
    return path != nullptr && savePreset(NodeArgument(params, 0), path);
}
bool LoadPresetCall(FPParams* params) {
    const MCHAR* path = StringArgument(params, 1);
    return path != nullptr && loadPreset(NodeArgument(params, 0), path);
}

// A text result stays valid until the same function is called again: each
// function keeps its own.
void LoadText(FPValue& result, std::wstring& kept, std::wstring text) {
    kept = std::move(text);
    result.LoadString(kept.c_str());
}

}  // namespace

OndrixFPInterface& OndrixInterface() {
    return gOndrixInterface;
}

OndrixFPInterface::OndrixFPInterface()
    : FPStaticInterface(ONDRIX_INTERFACE_ID, L"ondrix", 0, nullptr, FP_CORE) {
    AppendFunction(kOndrixSimulate, L"simulate", 0, TYPE_BOOL, 0, {NodeParam(L"node")});
    AppendFunction(kOndrixClearCache, L"clearCache", 0, TYPE_BOOL, 0, {NodeParam(L"node")});
    AppendFunction(kOndrixSavePreset, L"savePreset", 0, TYPE_BOOL, 0,
                   {NodeParam(L"node"), StringParam(L"path")});
    AppendFunction(kOndrixLoadPreset, L"loadPreset", 0, TYPE_BOOL, 0,
                   {NodeParam(L"node"), StringParam(L"path")});
    AppendFunction(kOndrixRemesh, L"remesh", 0, TYPE_BOOL, 0, {NodeParam(L"node")});
    AppendFunction(kOndrixStopSimulation, L"stopSimulation", 0, TYPE_BOOL, 0, {});
    AppendFunction(kOndrixPauseSimulation, L"pauseSimulation", 0, TYPE_BOOL, 0, {});
    AppendFunction(kOndrixIsSimulating, L"isSimulating", 0, TYPE_BOOL, 0, {});
    AppendFunction(kOndrixIsPaused, L"isPaused", 0, TYPE_BOOL, 0, {});
    AppendFunction(kOndrixForceStats, L"forceStats", 0, TYPE_STRING, 0, {});
    AppendFunction(kOndrixForceStatsReset, L"forceStatsReset", 0, TYPE_BOOL, 0, {});
    AppendFunction(kOndrixConnectTyFlow, L"connectTyFlow", 0, TYPE_STRING, 0,
                   {NodeParam(L"simulator"), NodeParam(L"tyflow")});
    AppendFunction(kOndrixCreateTyFlow, L"createTyFlow", 0, TYPE_STRING, 0,
                   {NodeParam(L"simulator")});
    AppendFunction(kOndrixBakeBuoyancy, L"bakeBuoyancy", 0, TYPE_STRING, 0,
                   {NodeParam(L"ocean"), NodeParam(L"boat")});
    AppendFunction(kOndrixResetBuoyancy, L"resetBuoyancy", 0, TYPE_STRING, 0, {NodeParam(L"boat")});
    AppendFunction(kOndrixSimulateOceanWake, L"simulateOceanWake", 0, TYPE_STRING, 0,
                   {NodeParam(L"ocean")});
    AppendFunction(kOndrixClearOceanWake, L"clearOceanWake", 0, TYPE_STRING, 0,
                   {NodeParam(L"ocean")});
    AppendFunction(kOndrixIsOceanSimulating, L"isOceanSimulating", 0, TYPE_BOOL, 0, {});
    AppendFunction(kOndrixStopOceanWake, L"stopOceanWake", 0, TYPE_BOOL, 0, {});
    AppendFunction(kOndrixPauseOceanWake, L"pauseOceanWake", 0, TYPE_BOOL, 0, {});
    AppendFunction(kOndrixIsOceanPaused, L"isOceanPaused", 0, TYPE_BOOL, 0, {});
}

int OndrixFPInterface::_dispatch_fn(FunctionID id, TimeValue, FPValue& result, FPParams* params) {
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
            LoadText(result, forceStatsText, WStr::FromUTF8(LiquidForceStatsText().c_str()).str());
            return FPS_OK;
        case kOndrixForceStatsReset:
            ResetLiquidForceStats();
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
            return FPS_NO_SUCH_FUNCTION;
    }
}
