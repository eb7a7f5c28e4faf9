#pragma once
// The boats of an ocean as the ocean mesh sees them: which nodes are boats,
// how long each hull is and the settings that decide whether a boat pushes
// the water below its hull. Boats are the ocean's picked boat nodes; the
// settings are those the ocean itself holds.

#include <vector>

#include "platform/max/Max.h"

// One boat's settings as the ocean code uses them.
struct QKBoatSettings {
    bool enabled = true;
    float enginePower = 1.0f;  // multiplier of the propeller wash
    float waveStrength = 2.0f;
    float foamStrength = 8.0f;
    float bowFoam = 8.0f;
    float engineFoam = 8.0f;
    float bubbles = 4.0f;
    float foamLife = 4.0f;  // seconds
    float sprayRate = 25.0f;
    float sprayHeight = 1.5f;  // metres
    float buoyancySmoothing = 0.85f;
    float buoyancyDraft = 0.0f;  // scene units
    bool clipHull = true;
    std::vector<INode*> propellers;
};

// The first node among an object's dependents; null when none is a node.
INode* FindNodeOfObject(ReferenceTarget* object);

// The boat settings an ocean's block holds (the defaults without a block).
QKBoatSettings GetOceanHeldBoatSettings(IParamBlock2* oceanBlock, TimeValue t);

// The settings of one boat of an ocean.
QKBoatSettings GetBoatSettings(INode* boat, IParamBlock2* oceanBlock, TimeValue t);

// Up to three boats of an ocean at t, in the order boat_node, boat2_node,
// boat3_node: each non-null, not the ocean node and not listed twice.
void CollectOceanBoats(INode* oceanNode, IParamBlock2* oceanBlock, TimeValue t,
                       std::vector<INode*>& out);

// A hull's length in metres from its object's local box at t (the larger of
// its x and y extents, scaled by the node's object transform); 30 for a
// missing node, an empty box or a length of 0.1 m or less.
float MeasureBoatLength(INode* node, TimeValue t);
