#pragma once
// What the simulation run needs of neighbouring services. Those that other
// subsystems will provide (effects, rendering, the rollout's buttons) are the
// least that exists today; each says what it stands for.

#include "platform/max/Max.h"

// Effects: resets the liquid forces that read the simulator before a run or
// when a particle system was evaluated ahead of the liquid. No effect object
// exists yet, so there is nothing to reset.
void ResetLiquidForcesForSimulation(INode* simulatorNode);
// Effects: whether a particle system asked for a frame the liquid has not
// simulated yet (and forgets the request). None exists yet: never.
bool TakePendingFrameRequest(INode* simulatorNode);
// The rollout's Simulate / Pause / Stop buttons follow the run state.
void UpdateSimButtons();

// Deletes the previous cache of the run's range once, right before the first
// frame is handed over, so a refused or failed start keeps the old cache.
void ClearOldCacheBeforeFirstHandOff();
