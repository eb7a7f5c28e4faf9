#pragma once
// Older scenes kept one set of boat settings on the ocean and up to three
// picked boat nodes; after such a scene opens, each picked boat gets a boat
// modifier with those settings and the picks are cleared.

#include "platform/max/Max.h"

// Migrates every ocean at or below the node.
void MigrateLegacyOceanBoats(INode* node);
