#pragma once
// What the scripting interface forwards to in the ocean's buoyancy. Until it
// is part of the plug-in each operation returns a text saying it is not
// available.

#include <string>

#include "platform/max/Max.h"

// Ocean buoyancy: a message for the user.
std::wstring BakeBuoyancy(INode* ocean, INode* boat);
std::wstring ResetBuoyancy(INode* boat);
