#pragma once
// Rollout tooltips: one tooltip window per opened rollout with a tool for
// every control of its table that the rollout has. The simulator's table
// lives here; the liquid source keeps its own.

#include "platform/win32/Win32.h"

// A tooltip window owned by `owner`: topmost, shown always, no prefix
// processing, tips at most `maxWidth` pixels wide, shown for 15 s.
HWND CreateTooltipWindow(HWND owner, int maxWidth);
// Adds `control` as a tool of `tooltip` with the text.
void AddTooltip(HWND tooltip, HWND owner, HWND control, const wchar_t* text);
// The tooltip window of an opening rollout, with the table's tools.
HWND CreateRolloutTooltips(HWND rollout);
