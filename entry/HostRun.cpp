// Entry points through which the headless host starts and follows a
// simulation run without going through the scripting interface.

#include <string>

#include "entry/PluginEntry.h"
#include "simulator/SimSession.h"
#include "simulator/SimulationRun.h"

ONDRIX_EXPORT int OndrixHostSimulate(const wchar_t* nodeName);
ONDRIX_EXPORT int OndrixHostRunProgress(int* lastFinished, int* start, int* end);
ONDRIX_EXPORT const wchar_t* OndrixHostRunOutcome();
ONDRIX_EXPORT int OndrixHostStopSimulation();

int OndrixHostSimulate(const wchar_t* nodeName) {
    Interface* ip = GetCOREInterface();
    INode* node = ip != nullptr && nodeName != nullptr ? ip->GetINodeByName(nodeName) : nullptr;
    return simulate(node) ? 1 : 0;
}

int OndrixHostRunProgress(int* lastFinished, int* start, int* end) {
    int f = 0, s = 0, e = 0;
    const bool running = SimulationProgress(f, s, e);
    if (lastFinished != nullptr)
        *lastFinished = f;
    if (start != nullptr)
        *start = s;
    if (end != nullptr)
        *end = e;
    return running ? 1 : 0;
}

const wchar_t* OndrixHostRunOutcome() {
    static thread_local std::wstring text;
    text = LastSimulationOutcome();
    return text.c_str();
}

int OndrixHostStopSimulation() {
    return stopSimulation() ? 1 : 0;
}
