#include "entry/PluginEntry.h"

#include <dlfcn.h>

#include "resources/Module.h"
#include "simulator/CacheRelocation.h"
#include "simulator/LiquidSimulator.h"
#include "simulator/LiquidSource.h"

namespace {

// Registration table: the index is the one LibClassDesc serves. Classes are
// added here as they are built; the scene files refer to them by class id.
using DescGetter = ClassDesc2* (*)();
constexpr DescGetter kClassTable[] = {
    &GetLiquidSourceDesc,     // 0: QK_LiquidSource
    &GetLiquidSimulatorDesc,  // 1: QK_LiquidSimulator
};
constexpr int kClassCount = static_cast<int>(sizeof(kClassTable) / sizeof(kClassTable[0]));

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
    return kClassCount;
}

ClassDesc* LibClassDesc(int i) {
    return i >= 0 && i < kClassCount ? kClassTable[i]() : nullptr;
}

ULONG LibVersion() {
    return kOndrixLibVersion;
}

int LibInitialize() {
    RegisterLibNotifications();
    return TRUE;
}

int LibShutdown() {
    UnregisterLibNotifications();
    return TRUE;
}
