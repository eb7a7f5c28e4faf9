#pragma once
// Bubbles of whitewater read from a simulator's cache held to the liquid
// surface of the same cache frame, smoothed as the simulator shows it (without
// the wall snap). The whitewater object calls the hold and then the fit for
// the same records, frame and time; whitewater of a live frame or an ocean is
// not corrected.

#include <vector>

#include "platform/max/Max.h"
#include "solver/SolverRecords.h"

// Pulls bubbles under the surface of viscous liquid by the simulator's
// viscosity and visc_bubble_keep; halfBubbleSize is half the whitewater
// object's bubble size. Nothing without a node, a block or a cached surface.
void HoldBubblesInViscousLiquid(INode* node, IParamBlock2* block, int frame, TimeValue t,
                                std::vector<df::WhitewaterParticle>& records, float halfBubbleSize);

// Pushes each bubble sphere (radii: one per record, 0 for other types) under
// the cached surface and inside the simulator's closed walls; the walls hold
// even when the frame has no cached surface.
void FitBubblesToCachedSurface(INode* node, IParamBlock2* block, int frame, TimeValue t,
                               std::vector<df::WhitewaterParticle>& records,
                               const std::vector<float>& radii);
