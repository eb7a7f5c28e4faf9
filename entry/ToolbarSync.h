#pragma once
// Keeps an optional MAXScript toolbar in step with the simulation runs: a
// 250 ms thread timer reports each change of the run-state code to the
// script hook `qkToolbarSync` until the hook accepts it.

#include "platform/max/Max.h"

// 0 nothing runs, 1 a run simulates, 3 a run is paused. The liquid run is
// asked first; the ocean wake run only when no liquid run is active.
int RunStateCode(bool liquidActive, bool liquidPaused, bool oceanActive, bool oceanPaused);
// The code of the runs as they are now.
int CurrentRunStateCode();

// Starts the timer on the calling thread unless it runs already; stops it.
void StartToolbarSync();
void StopToolbarSync();
bool IsToolbarSyncRunning();

// The timer procedure (arguments ignored).
void ToolbarSyncTimerProc(HWND hwnd, UINT message, UINT_PTR id, DWORD time);

// The hook script evaluated on each change.
inline constexpr wchar_t kToolbarSyncScript[] =
    L"if qkToolbarSync == undefined then true else (qkToolbarSync() == true)";
inline constexpr UINT kToolbarSyncPeriodMs = 250;
