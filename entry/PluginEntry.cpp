#include "entry/PluginEntry.h"

#include <dlfcn.h>

#include "entry/OndrixInterface.h"
#include "entry/PluginClasses.h"
#include "entry/ToolbarSync.h"
#include "gpu/GpuBackend.h"
#include "resources/Module.h"
#include "simulator/CacheRelocation.h"
#include "simulator/ReadNoteLog.h"
#include "simulator/Remesh.h"
#include "simulator/SimulationRun.h"
#include "simulator/TuningFileLocation.h"
#include "simulator/UpdateCheck.h"

namespace {

HINSTANCE ThisModule() {
    // The module's load address identifies it, as a module handle does.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ThisModule), &info) == 0)
        return nullptr;
    return static_cast<HINSTANCE>(info.dli_fbase);
}

__attribute__((constructor)) void AttachModule() {
    DllMain(ThisModule(), DLL_PROCESS_ATTACH, nullptr);
}
__attribute__((destructor)) void DetachModule() {
    DllMain(ThisModule(), DLL_PROCESS_DETACH, nullptr);
}

}  // namespace

BOOL DllMain(HINSTANCE module, ULONG reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        AttachPluginModule(module);
        DisableThreadLibraryCalls(module);
    } else if (reason == DLL_PROCESS_DETACH) {
        DetachPluginModule();
    }
    return TRUE;
}

const MCHAR* LibDescription() {
    return L"Ondrix simulator for Vray (Pellmark / QK-Labs)";
}

int LibNumberClasses() {
    return kPluginClassCount;
}

ClassDesc* LibClassDesc(int i) {
    return PluginClassDesc(i);
}

ULONG LibVersion() {
    return kOndrixLibVersion;
}

int LibInitialize() {
    // The solver reaches the device through the backend's operations; without
    // a device they answer "no device" and every frame runs on the CPU.
    df::InstallGpuBackend();
    InstallTuningFileLocation();
    InstallReadNoteLog();
    RegisterLibNotifications();
    StartToolbarSync();
    return TRUE;
}

int LibShutdown() {
    StopToolbarSync();
    // No thread of the module may outlive it: a remesh caught in its message
    // pump has its writer joined, and an active run is finished.
    StopRemesh();
    FinishSimulation(false);
    FinishUpdateCheck();
    UnregisterLibNotifications();
    RemoveReadNoteLog();
    RemoveTuningFileLocation();
    return TRUE;
}

int OndrixSimState() {
    return CurrentRunStateCode();
}
