#pragma once
// The boat of an ocean: the hull that a liquid simulator linked to the ocean
// follows and collides with.

#include "platform/max/Max.h"

// For a node holding an ocean with a parameter block: its first boat at t
// (the boats it picks, then the nodes carrying an enabled boat modifier, in
// scene order), else the node of its follow parameter; null for a null
// node, any other object or an ocean that names none.
INode* GetOceanBoatNode(INode* oceanNode, TimeValue t);
