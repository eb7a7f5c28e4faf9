#pragma once
// What the scripting interface forwards to in the ocean's buoyancy.

#include <string>

#include "platform/max/Max.h"

// Ocean buoyancy: a message for the user.
std::wstring BakeBuoyancy(INode* ocean, INode* boat);
std::wstring ResetBuoyancy(INode* boat);
