#pragma once
// Tooltips of a rollout: one tooltip window (topmost, always shown, no
// prefix processing, shown for 15 s) with a subclassed tool for each listed
// control that exists in the rollout.

#include <cstddef>
#include <initializer_list>

#include "platform/win32/Win32.h"

struct RolloutTooltip {
    std::initializer_list<int> controls;
    const wchar_t* text;
};

// A tooltip window owned by `owner`, tips at most `maxWidth` pixels wide.
HWND CreateTooltipWindow(HWND owner, int maxWidth);
// Adds `control` as a tool of `tooltip` with the text; nothing for a null window.
void AddTooltip(HWND tooltip, HWND owner, HWND control, const wchar_t* text);

// The tooltip window of an opening rollout (tips at most 280 pixels wide) with
// the rows' tools; null when the window cannot be created.
HWND CreateRolloutTooltips(HWND rollout, const RolloutTooltip* rows, std::size_t count);

template <std::size_t N>
HWND CreateRolloutTooltips(HWND rollout, const RolloutTooltip (&rows)[N]) {
    return CreateRolloutTooltips(rollout, rows, N);
}
