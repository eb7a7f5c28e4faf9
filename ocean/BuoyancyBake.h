#pragma once
// The buoyancy bake: makes a boat ride an ocean by writing heave, pitch and
// roll keys for every frame of the ocean's frame range into a named layer of
// the boat's position and rotation list controllers, as one undo step.

#include <string>

#include "platform/max/Max.h"

// Where the hull floats at t: the height of the node's pivot above the
// Archimedes waterline (scene units) and the weight its size suggests.
// False when the node's object has no triangle mesh to measure.
bool AnalyzeHull(INode* node, TimeValue t, float& pivotAboveWaterline, float& weightTonnes);

// clamp(hull length / 30 m, 0.03, 15).
float GetBoatScale(INode* node, TimeValue t);

// Bakes the boat (the ocean's first boat when null) on the ocean; a message
// for the user, beginning "Error: " when nothing was baked.
std::wstring BakeBoatBuoyancy(INode* ocean, INode* boat);
