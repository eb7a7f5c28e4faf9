// Entry points through which the headless host starts and follows a
// simulation run without going through the scripting interface, learns how
// an ocean wake run it waited for ended, names the cache files a run writes
// and which of them it wrote, frames its previews, and turns on the emulated
// CUDA device.

#include <algorithm>
#include <limits>
#include <string>

#include "effects/EffectClassIds.h"
#include "effects/WhitewaterSource.h"
#include "entry/PluginEntry.h"
#include "ocean/OceanWakeRun.h"
#include "platform/cuda/DeviceFlag.h"
#include "simulator/CacheNaming.h"
#include "simulator/LiquidSimulatorParts.h"
#include "simulator/OldCacheFrames.h"
#include "simulator/SimSession.h"
#include "simulator/SimulationRun.h"

ONDRIX_EXPORT int OndrixHostSimulate(const wchar_t* nodeName);
ONDRIX_EXPORT int OndrixHostRunProgress(int* lastFinished, int* start, int* end);
ONDRIX_EXPORT const wchar_t* OndrixHostRunOutcome();
ONDRIX_EXPORT const wchar_t* OndrixHostRunWrittenFrames(int* all);
ONDRIX_EXPORT int OndrixHostStopSimulation();
ONDRIX_EXPORT const wchar_t* OndrixHostTakeWakeFailure();
ONDRIX_EXPORT const wchar_t* OndrixHostTakeWakeSummary();
ONDRIX_EXPORT int OndrixHostApplyDeviceFlag(int* argc, char** argv);
ONDRIX_EXPORT const wchar_t* OndrixHostCacheFramePath(const wchar_t* nodeName, int frame);
ONDRIX_EXPORT int OndrixHostPreviewStage(const wchar_t* nodeName, int ticks, float* box);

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

// The frames the last run wrote, as "0-2, 5" (empty for none); `all` says
// whether they are its whole range.
const wchar_t* OndrixHostRunWrittenFrames(int* all) {
    static thread_local std::wstring text;
    bool whole = false;
    text = FrameListText(LastRunWrittenFrames(whole));
    if (all != nullptr)
        *all = whole ? 1 : 0;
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

// The summary a wake run logged as it finished since the last call; empty
// when none.
const wchar_t* OndrixHostTakeWakeSummary() {
    static thread_local std::wstring text;
    text = TakeOceanWakeSummary();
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

namespace {

// The domain of the simulator `node` at t, as the renderer places the node.
void WorldDomainBox(INode* node, IParamBlock2* block, TimeValue t, float box[6]) {
    const BoxCorners corners = DomainBox(block, t);
    const Matrix3 tm = node->GetObjTMAfterWSM(t);
    for (int k = 0; k < 3; ++k)
        box[k] = std::numeric_limits<float>::max(), box[k + 3] = -std::numeric_limits<float>::max();
    for (const Point3& corner : corners.corner) {
        const Point3 p = corner * tm;
        const float xyz[3] = {p.x, p.y, p.z};
        for (int k = 0; k < 3; ++k)
            box[k] = std::min(box[k], xyz[k]), box[k + 3] = std::max(box[k + 3], xyz[k]);
    }
}

}  // namespace

// What frames a node in a preview: a simulator's liquid can fill its domain
// and no more, so its domain frames it (1, with the world box), and so it
// does its whitewater objects; an ocean's whitewater lies on the ocean, which
// frames it (-1); any other node is framed by its own geometry (0).
int OndrixHostPreviewStage(const wchar_t* nodeName, int ticks, float* box) {
    INode* node = NodeNamed(nodeName);
    if (node == nullptr || box == nullptr)
        return 0;
    const TimeValue t = ticks;
    if (IParamBlock2* block = SimulatorBlockOf(node)) {
        WorldDomainBox(node, block, t, box);
        return 1;
    }
    Object* object =
        node->GetObjectRef() != nullptr ? node->GetObjectRef()->FindBaseObject() : nullptr;
    if (object == nullptr || object->ClassID() != QK_LIQUID_WHITEWATER_CLASS_ID)
        return 0;
    WhitewaterSource source;
    if (!FindWhitewaterSource(object->GetParamBlock(0), t, source))
        return 0;
    if (source.ocean)
        return -1;
    WorldDomainBox(source.node, source.block, t, box);
    return 1;
}
