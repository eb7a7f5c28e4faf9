// The run state object, the run's scene notifications and the neighbouring
// services the run calls.

#include "simulator/SimSession.h"

#include "ocean/OceanFFT.h"
#include "simulator/LiquidSimulator.h"
#include "simulator/RenderServices.h"
#include "simulator/RunServices.h"
#include "simulator/SimulationRun.h"
#include "solver/LiquidSolver.h"

QKSimSession::QKSimSession() = default;

QKSimSession::~QKSimSession() {
    // Unloading the plug-in during a run: no thread may outlive the library.
    if (active)
        FinishSimulation(false);
}

QKSimSession& SimSession() {
    static QKSimSession session;
    return session;
}

SimRunHooks& SimRunTestHooks() {
    static SimRunHooks hooks;
    return hooks;
}

namespace {

// The run's node is about to go, or the whole scene: stop the run first.
void StopRunOfDeletedNode(void*, NotifyInfo* info) {
    QKSimSession& s = SimSession();
    if (!s.active || info == nullptr)
        return;
    if (info->intcode == NOTIFY_SCENE_PRE_DELETED_NODE && info->callParam != s.node)
        return;
    StopSimulationOf(s.simulator);
}

constexpr int kStoppingNotifications[] = {NOTIFY_SCENE_PRE_DELETED_NODE, NOTIFY_SYSTEM_PRE_RESET,
                                          NOTIFY_SYSTEM_PRE_NEW, NOTIFY_FILE_PRE_OPEN,
                                          NOTIFY_SYSTEM_SHUTDOWN};

}  // namespace

void RegisterSimulationRunNotifications() {
    for (int code : kStoppingNotifications)
        RegisterNotification(StopRunOfDeletedNode, nullptr, code);
}

void UnregisterSimulationRunNotifications() {
    // The plug-in is going away: its run ends with it.
    FinishSimulation(false);
    for (int code : kStoppingNotifications)
        UnRegisterNotification(StopRunOfDeletedNode, nullptr, code);
}

namespace {
LiquidForceRunServices gLiquidForceRun;
}  // namespace

void SetLiquidForceRunServices(const LiquidForceRunServices& services) {
    gLiquidForceRun = services;
}

int ResetRunLiquidForces(INode* simulatorNode) {
    return gLiquidForceRun.resetForSimulation ? gLiquidForceRun.resetForSimulation(simulatorNode)
                                              : 0;
}

bool TakeRunPendingFrameRequest(INode* simulatorNode) {
    return gLiquidForceRun.takePendingFrameRequest &&
           gLiquidForceRun.takePendingFrameRequest(simulatorNode);
}
