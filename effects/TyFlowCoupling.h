#pragma once
// The scripting functions that couple tyFlow with the liquid force.

#include <string>

#include "platform/max/Max.h"

// The connect script's report; empty when a node is missing, the script
// fails or it yields no text.
std::wstring ConnectTyFlow(INode* simulator, INode* tyflow);
// The creation message followed by the connection report, a failure
// message, or empty when the script fails.
std::wstring CreateTyFlow(INode* simulator);
