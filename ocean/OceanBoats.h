#pragma once
// The boats of an ocean: which nodes are boats (the ocean's picked boat nodes
// of older scenes, then every node that carries an enabled boat modifier, in
// scene order), each boat's settings, and what the scene says of its hull:
// length and speed.

#include <vector>

#include "ocean/OceanWake.h"
#include "platform/max/Max.h"

class QKBoatMod;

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

// A hull measured from the scene; callers preset it, and the preset stands
// when the measurement cannot run.
struct BoatSpeedInfo {
    float length = 30.0f;     // m
    float speed = 0.0f;       // m/s
    float froude = 0.0f;      // speed / sqrt(g L)
    float washFactor = 1.0f;  // engine wash multiplier
};

inline constexpr int kMaxOceanBoats = 3;

// The first node among an object's dependents; null when none is a node.
INode* FindNodeOfObject(ReferenceTarget* object);

// The first boat modifier of a node's modifier stacks, top first; null when
// it has none.
QKBoatMod* FindBoatModifier(INode* node);

// The settings of a node's boat modifier at t; false (out untouched) without
// a modifier or its block.
bool ReadBoatModifierSettings(INode* node, TimeValue t, QKBoatSettings& out);

// The boat settings an ocean's block holds (the defaults without a block).
QKBoatSettings GetOceanHeldBoatSettings(IParamBlock2* oceanBlock, TimeValue t);

// The settings of one boat of an ocean: its modifier's, else the ocean's.
QKBoatSettings GetBoatSettings(INode* boat, IParamBlock2* oceanBlock, TimeValue t);

// Up to three boats of an ocean at t: the picks boat_node, boat2_node and
// boat3_node of the block (when given), then every node of the scene with an
// enabled boat modifier, depth first from the scene root (a node before its
// children, children in order), so the same scene gives the same boats in
// the same order in every session. The ocean node, repeats and boats whose
// modifier is disabled at t are left out.
void CollectOceanBoats(INode* oceanNode, IParamBlock2* oceanBlock, TimeValue t,
                       std::vector<INode*>& out);

// The largest boat scale clamp(length / 30 m, 0.03, 15) of an ocean node's
// boats; 1 for a node that is not an ocean or has no boats.
float GetOceanBoatScale(INode* oceanNode, TimeValue t);

// A hull's length in metres from its object's local box at t (the larger of
// its x and y extents, scaled by the node's object transform); 30 for a
// missing node, an empty box or a length of 0.1 m or less.
float MeasureBoatLength(INode* node, TimeValue t);

// Length, mean speed over the scene's animation range, Froude number and
// engine wash factor; false (info untouched) without a node or the core
// interface.
bool MeasureBoatSpeed(INode* node, BoatSpeedInfo& info);

// The ocean's wake settings completed for one boat (the base unchanged
// without a boat).
df::OceanWakeSettings MakeBoatWakeSettings(const df::OceanWakeSettings& base,
                                           IParamBlock2* oceanBlock, TimeValue t, INode* boat);
