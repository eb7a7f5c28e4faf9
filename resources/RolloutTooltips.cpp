/*
 * Turns rows of control ids and texts into hover tips and parameter tooltips. One path creates a
 * tooltip window and adds a tool per listed control; the other looks up each parameter's control
 * in the same rows.
 */
#include "resources/RolloutTooltips.h"

#include "platform/win32/HostControl.h"
#include "resources/Module.h"

HWND CreateTooltipWindow(HWND owner, int maxWidth) {
    HWND tooltip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                                   WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, 0, 0, 0, 0, owner,
                                   nullptr, hInstance, nullptr);
    if (tooltip == nullptr)
        return nullptr;
    // Setting a maximum width also lets long tips wrap; without one a tip stays on a single line.
    SendMessageW(tooltip, TTM_SETMAXTIPWIDTH, 0, maxWidth);
    SendMessageW(tooltip, TTM_SETDELAYTIME, TTDT_AUTOPOP, 15000);
    return tooltip;
}

void AddTooltip(HWND tooltip, HWND owner, HWND control, const wchar_t* text) {
    // GetDlgItem gives null for an id the rollout lacks, so such rows are skipped here.
    if (tooltip == nullptr || control == nullptr)
        return;
    TOOLINFOW info;
    // The first flag makes uId a window handle; the second lets the tooltip see the control's
    // mouse messages without relaying.
    info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    info.hwnd = owner;
    info.uId = reinterpret_cast<UINT_PTR>(control);
    info.lpszText = const_cast<wchar_t*>(text);
    SendMessageW(tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
}

HWND CreateRolloutTooltips(HWND rollout, std::span<const RolloutTooltip> rows) {
    HWND tooltip = CreateTooltipWindow(rollout, 280);
    if (tooltip == nullptr)
        return nullptr;
    for (const RolloutTooltip& row : rows)
        for (int id : row.controls)
            AddTooltip(tooltip, rollout, GetDlgItem(rollout, id), row.text);
    return tooltip;
}

// The first row that lists the control wins.
const wchar_t* TooltipOfControl(std::span<const RolloutTooltip> rows, int control) {
    for (const RolloutTooltip& row : rows)
        for (int id : row.controls)
            if (id == control)
                return row.text;
    return nullptr;
}

void TooltipsFromRollout(ParamBlockDesc2& block, std::span<const RolloutTooltip> rows) {
    for (int i = 0; i < block.Count(); ++i) {
        ParamDef& def = block.GetParamDef(block.IndextoID(i));
        // The second test also keeps front() below from reading an empty list.
        if (!def.tooltip.empty() || def.ctrl_IDs.empty())
            continue;
        const wchar_t* text = TooltipOfControl(rows, def.ctrl_IDs.front());
        // Compares pointers, so buttons agree when they share a row. One unlisted button gives
        // null and drops the text, and once null it stays null.
        if (def.ctrl_type == TYPE_RADIO)
            for (int id : def.ctrl_IDs)
                if (TooltipOfControl(rows, id) != text)
                    text = nullptr;
        if (text != nullptr)
            def.tooltip = text;
    }
}
