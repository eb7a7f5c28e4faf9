#pragma once
// What the wake run asks of an ocean's boats: their buoyancy bake before the
// run, each boat's wake settings, and the propellers its boat modifier lists.

#include <vector>

#include "ocean/OceanWake.h"
#include "platform/max/Max.h"

// Bakes every boat's buoyancy on the ocean; the messages are not kept.
void BakeBoatsForWake(INode* oceanNode, const std::vector<INode*>& boats);
// The wake settings of one boat, from the settings the ocean gives every
// boat; those settings unchanged without a boat.
df::OceanWakeSettings WakeSettingsOfBoat(const df::OceanWakeSettings& oceanSettings,
                                         IParamBlock2* oceanBlock, TimeValue t, INode* boat);
// The boat's propeller nodes at t, in list order; none without a boat modifier.
void BoatPropellerNodes(INode* boat, TimeValue t, std::vector<INode*>& out);
