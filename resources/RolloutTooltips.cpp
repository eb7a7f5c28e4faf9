#include "resources/RolloutTooltips.h"

#include "platform/win32/HostControl.h"
#include "resources/Module.h"

void CreateRolloutTooltips(HWND rollout, const RolloutTooltip* rows, std::size_t count) {
    HWND tooltip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                                   WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, 0, 0, 0, 0, rollout,
                                   nullptr, hInstance, nullptr);
    if (tooltip == nullptr)
        return;
    SendMessageW(tooltip, TTM_SETMAXTIPWIDTH, 0, 280);
    SendMessageW(tooltip, TTM_SETDELAYTIME, TTDT_AUTOPOP, 15000);
    for (std::size_t r = 0; r < count; ++r) {
        for (int id : rows[r].controls) {
            HWND control = GetDlgItem(rollout, id);
            if (control == nullptr)
                continue;
            TOOLINFOW info;
            info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
            info.hwnd = rollout;
            info.uId = reinterpret_cast<UINT_PTR>(control);
            info.lpszText = const_cast<wchar_t*>(rows[r].text);
            SendMessageW(tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
        }
    }
}
