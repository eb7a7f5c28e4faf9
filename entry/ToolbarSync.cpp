/*
 * Polls the liquid and wake runs on a timer, packs their state into one code and evaluates the
 * hook script when that code differs from the last accepted one. A refused or failed hook call
 * leaves the old code in place, so a later tick tries again. Stopping forgets the code, which
 * makes the next start report afresh.
 */
#include "entry/ToolbarSync.h"

#include "ocean/OceanWakeRun.h"
#include "simulator/SimulationRun.h"

namespace {
UINT_PTR gTimerId = 0;
// -1 so that the first tick always reports.
int gLastReported = -1;
// The hook script may pump messages, and with them this timer.
bool gInHook = false;
}  // namespace

int RunStateCode(bool liquidActive, bool liquidPaused, bool oceanActive, bool oceanPaused) {
    // Paused adds 2 to the running code, 1 + 2 * 1 = 3, so 2 does not occur.
    if (liquidActive)
        return 1 + 2 * (liquidPaused ? 1 : 0);
    if (oceanActive)
        return 1 + 2 * (oceanPaused ? 1 : 0);
    return 0;
}

int CurrentRunStateCode() {
    if (isSimulating())
        return RunStateCode(true, isPaused(), false, false);
    return RunStateCode(false, false, isOceanSimulating(), isOceanPaused());
}

void StartToolbarSync() {
    if (gTimerId != 0)
        return;
    gTimerId = SetTimer(nullptr, 0, kToolbarSyncPeriodMs, ToolbarSyncTimerProc);
}

void StopToolbarSync() {
    if (gTimerId == 0)
        return;
    KillTimer(nullptr, gTimerId);
    gTimerId = 0;
    // A later start reports the state afresh.
    gLastReported = -1;
}

bool IsToolbarSyncRunning() {
    return gTimerId != 0;
}

void ToolbarSyncTimerProc(HWND, UINT, UINT_PTR, DWORD) {
    // A tick skipped here leaves the last reported code unchanged, so a later tick still compares
    // against it.
    if (GetAsyncKeyState(VK_ESCAPE) < 0 || gInHook)
        return;
    const int code = CurrentRunStateCode();
    if (code == gLastReported)
        return;
    gInHook = true;
    FPValue result;
    result.Init();
    const BOOL ok = ExecuteMAXScriptScript(kToolbarSyncScript, MAXScript::ScriptSource::Dynamic,
                                           TRUE, &result, TRUE);
    if (ok && result.type == TYPE_BOOL && result.b)
        gLastReported = code;
    gInHook = false;
}
