/*
 * Registers the plug-in's dialog templates under the module handle on attach and unregisters them
 * on detach. The handle stays in a global that other code reads, such as the tooltip window
 * creation.
 */
#include "resources/Module.h"

#include "platform/win32/HostControl.h"
#include "resources/ResourceIds.h"

// Declared by hand, so a renamed dialog function shows up only at link time.
win32host::DialogTemplate LiquidSourceDialog();
win32host::DialogTemplate OceanDialog();
win32host::DialogTemplate WetmapDialog();
win32host::DialogTemplate LiquidForceDialog();
win32host::DialogTemplate BoatDialog();
void RegisterSimulatorDialogs(HINSTANCE module);

HINSTANCE hInstance = nullptr;

void AttachPluginModule(HINSTANCE module) {
    // Stored first, so the handle is already set for the registration calls below.
    hInstance = module;
    win32host::RegisterDialogTemplate(module, IDD_LIQUID_SOURCE, LiquidSourceDialog());
    RegisterSimulatorDialogs(module);
    win32host::RegisterDialogTemplate(module, IDD_OCEAN, OceanDialog());
    win32host::RegisterDialogTemplate(module, IDD_WETMAP, WetmapDialog());
    win32host::RegisterDialogTemplate(module, IDD_LIQUID_FORCE, LiquidForceDialog());
    win32host::RegisterDialogTemplate(module, IDD_BOAT, BoatDialog());
}

void DetachPluginModule() {
    // A detach without an earlier attach does nothing.
    if (hInstance != nullptr)
        win32host::UnregisterDialogTemplates(hInstance);
}
