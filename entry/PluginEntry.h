#pragma once
// The plug-in's entry points, as the application finds them in the module.

#include "platform/max/ClassDesc.h"

#define ONDRIX_EXPORT extern "C" __attribute__((visibility("default")))

ONDRIX_EXPORT const MCHAR* LibDescription();
ONDRIX_EXPORT int LibNumberClasses();
ONDRIX_EXPORT ClassDesc* LibClassDesc(int i);
ONDRIX_EXPORT ULONG LibVersion();
ONDRIX_EXPORT int LibInitialize();
ONDRIX_EXPORT int LibShutdown();
// The run-state code: 0 nothing runs, 1 simulating, 3 paused.
ONDRIX_EXPORT int OndrixSimState();

BOOL DllMain(HINSTANCE module, ULONG reason, LPVOID reserved);

// The version word of the application release the plug-in is built for.
constexpr ULONG kOndrixLibVersion = 0x71484600;
