#pragma once
// The ocean's rollout (dialog 111): what it adds to the controls its block
// binds: tooltips, the wake resolution list, the wake run buttons, the wake
// cache location and clearing, Use Timeline Range and Create Whitewater. The
// Simulate caption, the enabled buttons and the cache label follow the wake
// run. Everything runs on the UI thread.

#include <span>
#include <string>

#include "platform/max/Max.h"
#include "resources/RolloutTooltips.h"

class QKOceanDlgProcClass : public ParamMap2UserDlgProc {
public:
    INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam,
                    LPARAM lParam) override;
};

// The rollout's dialog procedure, a static object of the module.
QKOceanDlgProcClass* GetOceanDlgProc();
// The rollout's tooltip table.
std::span<const RolloutTooltip> OceanTooltipRows();

// Refreshes the open rollout from the wake run's state, then the cache label.
void UpdateOceanWakeButtons();
// Refreshes the cache label and its tooltip.
void UpdateOceanCacheLabel();
// The open rollout's window; null when none is open.
HWND OceanRolloutWindow();

// The cache location dialogs; true when the block's cache_dir and
// cache_name were changed (one undo step each).
bool LoadWakeCacheDialog(HWND owner, IParamBlock2* oceanBlock);
bool SaveWakeCacheAsDialog(HWND owner, IParamBlock2* oceanBlock, INode* oceanNode);

// The number of wake cache frames of the first boat named prefix in folder.
int CountWakeCacheFrames(const std::wstring& folder, const std::wstring& prefix);
// Deletes the ocean's wake cache around its frame range; the message for the
// user (function 18 of the scripting interface).
std::wstring clearOceanWake(INode* oceanNode);
