#pragma once
// Tooltips of a rollout: one tooltip window (topmost, always shown, no
// prefix processing, at most 280 pixels wide, shown for 15 s) with a
// subclassed tool for each listed control that exists in the rollout.

#include <cstddef>
#include <initializer_list>

#include "platform/win32/Win32.h"

struct RolloutTooltip {
    std::initializer_list<int> controls;
    const wchar_t* text;
};

void CreateRolloutTooltips(HWND rollout, const RolloutTooltip* rows, std::size_t count);

template <std::size_t N>
void CreateRolloutTooltips(HWND rollout, const RolloutTooltip (&rows)[N]) {
    CreateRolloutTooltips(rollout, rows, N);
}
