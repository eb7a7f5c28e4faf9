#pragma once
// Default materials of the liquid and the liquid colours read back from a
// node's material.

#include "platform/max/Max.h"
#include "render/LiquidColors.h"

// Gives a node without a material the default liquid material "QK_Water".
void CreateWaterMaterial(INode* node);

// The four liquid colours of the node's material at t (the defaults without
// a node or a colours map).
LiquidColors GetLiquidColors(INode* node, TimeValue t);
