#pragma once
// The wake whitewater of an ocean node for one frame, as the whitewater
// object reads it: from the ocean's wake store while it holds that frame,
// else from the ocean's wake cache files.

#include <vector>

#include "platform/max/Max.h"
#include "solver/SolverRecords.h"

// False, with `out` empty, when the node is no ocean or no boat's wake has
// particles at that frame.
bool GetOceanNodeWakeWhitewater(INode* oceanNode, int frame,
                                std::vector<df::WhitewaterParticle>& out);
