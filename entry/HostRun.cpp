// Entry points through which the headless host starts and follows a
// simulation run without going through the scripting interface, learns how
// an ocean wake run it waited for ended, names the cache files a run writes,
// and turns on the emulated CUDA device.

#include <string>

#include "entry/PluginEntry.h"
#include "ocean/OceanWakeRun.h"
#include "platform/cuda/DeviceFlag.h"
#include "simulator/CacheNaming.h"
#include "simulator/SimSession.h"
#include "simulator/SimulationRun.h"

ONDRIX_EXPORT int OndrixHostSimulate(const wchar_t* nodeName);
ONDRIX_EXPORT int OndrixHostRunProgress(int* lastFinished, int* start, int* end);
ONDRIX_EXPORT const wchar_t* OndrixHostRunOutcome();
ONDRIX_EXPORT int OndrixHostStopSimulation();
ONDRIX_EXPORT const wchar_t* OndrixHostTakeWakeFailure();
ONDRIX_EXPORT int OndrixHostApplyDeviceFlag(int* argc, char** argv);
ONDRIX_EXPORT const wchar_t* OndrixHostCacheFramePath(const wchar_t* nodeName, int frame);

namespace {

// The scene's node of that name; null for none.
INode* NodeNamed(const wchar_t* nodeName) {
    Interface* ip = GetCOREInterface();
    return ip != nullptr && nodeName != nullptr ? ip->GetINodeByName(nodeName) : nullptr;
}

}  // namespace

int OndrixHostSimulate(const wchar_t* nodeName) {
    return simulate(NodeNamed(nodeName)) ? 1 : 0;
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

// The summary of a wake run that failed since the last call; empty when none.
const wchar_t* OndrixHostTakeWakeFailure() {
    static thread_local std::wstring text;
    text = TakeOceanWakeFailure();
    return text.c_str();
}

// The device stand-in is linked into this module, not into the host, so the
// host hands its "--emulated-cuda-devices[=N]" argument to this module's copy.
// 0 when the flag was not among the arguments or the module runs on a real
// CUDA device, which it then leaves as the machine has it.
int OndrixHostApplyDeviceFlag(int* argc, char** argv) {
    if (argc == nullptr || argv == nullptr)
        return 0;
    return ApplyEmulatedDeviceFlag(*argc, argv) ? 1 : 0;
}

// The cache file of a simulator's frame, by the one naming rule; empty for a
// node that is not a simulator.
const wchar_t* OndrixHostCacheFramePath(const wchar_t* nodeName, int frame) {
    static thread_local std::wstring path;
    INode* node = NodeNamed(nodeName);
    IParamBlock2* block = SimulatorBlockOf(node);
    path = block != nullptr ? CacheFramePath(node, block, frame) : std::wstring();
    return path.c_str();
}
