#pragma once
// What the scripting interface and the run-state code forward to in the
// ocean (buoyancy, wake run). Until it is part of the plug-in these answer
// as absent: no wake run is active, and each operation that needs an ocean
// returns a text saying it is not available.

#include <string>

#include "platform/max/Max.h"

// Ocean buoyancy and wake run: a message for the user.
std::wstring BakeBuoyancy(INode* ocean, INode* boat);
std::wstring ResetBuoyancy(INode* boat);
std::wstring SimulateOceanWake(INode* ocean);
std::wstring ClearOceanWake(INode* ocean);
bool isOceanSimulating();
bool stopOceanWake();
bool pauseOceanWake();
bool isOceanPaused();
