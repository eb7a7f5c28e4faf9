#pragma once
// What the scripting interface and the run-state code forward to in the
// effect objects (liquid forces, tyFlow coupling) and the ocean (buoyancy,
// wake run). Until those objects are part of the plug-in these answer as
// absent: no wake run is active, and each operation that needs an object
// returns a text saying it is not available.

#include <string>

#include "platform/max/Max.h"

// Liquid force statistics (UTF-8 text) and their reset.
std::string LiquidForceStatsText();
void ResetLiquidForceStats();
// tyFlow coupling: the script's report; empty when it failed.
std::wstring ConnectTyFlow(INode* simulator, INode* tyflow);
std::wstring CreateTyFlow(INode* simulator);
// Ocean buoyancy and wake run: a message for the user.
std::wstring BakeBuoyancy(INode* ocean, INode* boat);
std::wstring ResetBuoyancy(INode* boat);
std::wstring SimulateOceanWake(INode* ocean);
std::wstring ClearOceanWake(INode* ocean);
bool isOceanSimulating();
bool stopOceanWake();
bool pauseOceanWake();
bool isOceanPaused();
