#pragma once
// Tooltips of a rollout: one tooltip window (topmost, always shown, no
// prefix processing, shown for 15 s) with a subclassed tool for each listed
// control that exists in the rollout. The same rows give the parameters of
// the rollout's block their tooltips, so the parameter reference says what
// a control's tooltip says.

#include <initializer_list>
#include <span>

#include "platform/max/ParamBlock2.h"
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
HWND CreateRolloutTooltips(HWND rollout, std::span<const RolloutTooltip> rows);

// The text of the row that lists `control`; null when no row does.
const wchar_t* TooltipOfControl(std::span<const RolloutTooltip> rows, int control);

// Gives each parameter of `block` without a tooltip of its own the text the
// rollout shows on its control: a spinner's by its edit box, a node list's
// by its list; a radio group's only when all its buttons share one text.
void TooltipsFromRollout(ParamBlockDesc2& block, std::span<const RolloutTooltip> rows);
