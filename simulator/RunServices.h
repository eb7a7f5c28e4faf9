#pragma once
// What the simulation run needs of neighbouring services. Those that other
// subsystems will provide (effects, rendering, the rollout's buttons) are the
// least that exists today; each says what it stands for.

#include "platform/max/Max.h"

// Effects: the liquid forces' part in a run. The plug-in installs the
// effects' functions when it loads (the simulator does not link the effects,
// which read the simulator); without them a run has no forces to reset and no
// frame requests to serve.
struct LiquidForceRunServices {
    // Empties the liquid samplers and tells every liquid force that reads the
    // simulator to re-evaluate, before a run or when a particle system was
    // evaluated ahead of the liquid; returns how many forces were told.
    int (*resetForSimulation)(INode* simulatorNode) = nullptr;
    // Whether a liquid force asked for a frame of this simulator that its run
    // has not simulated yet; takes (clears) that request when it did.
    bool (*takePendingFrameRequest)(INode* simulatorNode) = nullptr;
};
void SetLiquidForceRunServices(const LiquidForceRunServices& services);
int ResetRunLiquidForces(INode* simulatorNode);
bool TakeRunPendingFrameRequest(INode* simulatorNode);
// The rollout's Simulate / Pause / Stop buttons follow the run state.
void UpdateSimButtons();
