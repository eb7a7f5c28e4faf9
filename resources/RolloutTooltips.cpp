#include "resources/RolloutTooltips.h"

#include "platform/win32/HostControl.h"
#include "resources/Module.h"

HWND CreateTooltipWindow(HWND owner, int maxWidth) {
    HWND tooltip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                                   WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, 0, 0, 0, 0, owner,
                                   nullptr, hInstance, nullptr);
    if (tooltip == nullptr)
        return nullptr;
    SendMessageW(tooltip, TTM_SETMAXTIPWIDTH, 0, maxWidth);
    SendMessageW(tooltip, TTM_SETDELAYTIME, TTDT_AUTOPOP, 15000);
    return tooltip;
}

void AddTooltip(HWND tooltip, HWND owner, HWND control, const wchar_t* text) {
    if (tooltip == nullptr || control == nullptr)
        return;
    TOOLINFOW info;
    info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    info.hwnd = owner;
    info.uId = reinterpret_cast<UINT_PTR>(control);
    info.lpszText = const_cast<wchar_t*>(text);
    SendMessageW(tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
}

HWND CreateRolloutTooltips(HWND rollout, const RolloutTooltip* rows, std::size_t count) {
    HWND tooltip = CreateTooltipWindow(rollout, 280);
    if (tooltip == nullptr)
        return nullptr;
    for (std::size_t r = 0; r < count; ++r)
        for (int id : rows[r].controls)
            AddTooltip(tooltip, rollout, GetDlgItem(rollout, id), rows[r].text);
    return tooltip;
}
