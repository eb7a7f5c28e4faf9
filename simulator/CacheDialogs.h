#pragma once
// The two file dialogs of a simulator's cache: choose where the next
// simulation writes (Save As...) and pick an existing cache to show (Load...).

#include "platform/max/Max.h"

// Asks for a new cache file name; warns when the chosen folder already holds
// frames of that base. True when the new folder and base were stored (one
// undo step, "Ondrix cache location").
bool SaveCacheAsDialog(HWND owner, IParamBlock2* block, INode* node);
// Asks for any frame file of an existing cache. True when its folder and base
// were stored (one undo step, "Ondrix load cache").
bool LoadCacheDialog(HWND owner, IParamBlock2* block);
