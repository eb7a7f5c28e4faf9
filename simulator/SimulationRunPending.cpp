// Placeholder answers until the simulation run lands: no run ever exists.
#include "simulator/SimulationRun.h"

// Answers as if no simulation could be running: starts and requests report failure, teardown calls
// do nothing, and frame lookups also empty the caller's pointer, so a frame left from an earlier
// call cannot pass for a result.
bool simulate(INode*) {
    return false;
}
bool stopSimulation() {
    return false;
}
bool pauseSimulation() {
    return false;
}
void StopSimulationOf(QKLiquidSimulator*) {}
void FinishSimulation(bool) {}
bool isSimulating() {
    return false;
}
bool isPaused() {
    return false;
}
bool GetLiveFrame(INode*, int, std::shared_ptr<df::FrameData>& out) {
    out.reset();
    return false;
}
bool GetLiveFrameExact(INode*, int, std::shared_ptr<df::FrameData>& out) {
    out.reset();
    return false;
}
bool GetSimulatedFrame(INode*, int&) {
    return false;
}
bool clearCache(INode*) {
    return false;
}
