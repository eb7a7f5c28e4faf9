// Hands the simulator rollout the tyFlow coupling that the scripting
// interface also uses, so the buttons and the script answer alike.

#include "effects/TyFlowCoupling.h"
#include "simulator/SimulatorRollouts.h"

namespace {
const bool gTyFlowWired = [] {
    TyFlowServices services;
    services.connectTyFlow = &ConnectTyFlow;
    services.createTyFlow = &CreateTyFlow;
    SetTyFlowServices(services);
    return true;
}();
}  // namespace
