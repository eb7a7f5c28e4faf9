#pragma once
// The "ondrix" core interface: the simulator, liquid force and ocean
// operations as scripts call them, each forwarded to the code that does it.
// Its one instance is a static object of the module, published while the
// module is loaded.

#include "platform/max/FunctionPublishing.h"

inline constexpr Interface_ID ONDRIX_INTERFACE_ID(0x6d110010, 0x4a220010);

// The function ids scripts are bound to; they never change.
enum OndrixFunctionId : FunctionID {
    kOndrixSimulate = 0,
    kOndrixClearCache = 1,
    kOndrixSavePreset = 2,
    kOndrixLoadPreset = 3,
    kOndrixRemesh = 4,
    kOndrixStopSimulation = 5,
    kOndrixPauseSimulation = 6,
    kOndrixIsSimulating = 7,
    kOndrixIsPaused = 8,
    kOndrixForceStats = 11,
    kOndrixForceStatsReset = 12,
    kOndrixConnectTyFlow = 13,
    kOndrixCreateTyFlow = 14,
    kOndrixBakeBuoyancy = 15,
    kOndrixResetBuoyancy = 16,
    kOndrixSimulateOceanWake = 17,
    kOndrixClearOceanWake = 18,
    kOndrixIsOceanSimulating = 22,
    kOndrixStopOceanWake = 23,
    kOndrixPauseOceanWake = 24,
    kOndrixIsOceanPaused = 25,
};

class OndrixFPInterface : public FPStaticInterface {
public:
    OndrixFPInterface();

protected:
    int _dispatch_fn(FunctionID id, TimeValue t, FPValue& result, FPParams* params) override;
};

// The module's instance.
OndrixFPInterface& OndrixInterface();
