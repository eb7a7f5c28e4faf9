// Hands the simulator what the effects offer it: the tyFlow coupling that the
// scripting interface also uses (so the rollout's buttons and the script
// answer alike), and the liquid forces' part in a run. The simulator declares
// these and the effects, which read the simulator, implement them.

#include "effects/LiquidForce.h"
#include "effects/LiquidSamplerCache.h"
#include "effects/TyFlowCoupling.h"
#include "simulator/RunServices.h"
#include "simulator/SimulatorRollouts.h"

namespace {
const bool gEffectsWired = [] {
    TyFlowServices tyFlow;
    tyFlow.connectTyFlow = &ConnectTyFlow;
    tyFlow.createTyFlow = &CreateTyFlow;
    SetTyFlowServices(tyFlow);
    LiquidForceRunServices forces;
    forces.resetForSimulation = &ResetLiquidForcesForSimulation;
    forces.takePendingFrameRequest = &TakePendingFrameRequest;
    SetLiquidForceRunServices(forces);
    return true;
}();
}  // namespace
