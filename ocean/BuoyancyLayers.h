#pragma once
// The baked buoyancy of a boat lives in its own named items of the boat's
// Position List and Rotation List controllers, on top of its own animation.
// Removing those items frees the boat again.

#include <string>

#include "platform/max/Max.h"

inline constexpr wchar_t kBuoyancyLayerName[] = L"QK_Ocean_Buoyancy";

// The list interface of a node's position (rotation: false) or rotation
// controller; null when it is not a list.
IListControl* BoatListControl(INode* node, bool rotation);

// Deletes every buoyancy item of the node's position and rotation lists,
// last first, and makes item 0 active again; the number deleted.
int RemoveBuoyancyLayers(INode* node);

// Removes the layers as one undo step and says what happened.
std::wstring ResetBoatBuoyancy(INode* boat);
