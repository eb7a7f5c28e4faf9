#pragma once
// The class descriptors the plug-in registers, in the order of its class
// table. Each getter belongs to its class's owner.

#include "platform/max/ClassDesc.h"

ClassDesc2* GetLiquidWhitewaterDesc();
ClassDesc2* GetWetmapDesc();
ClassDesc2* GetLiquidForceDesc();
ClassDesc2* GetLiquidForceModDesc();
ClassDesc2* GetOceanDesc();
ClassDesc2* GetBoatDesc();

// The descriptor of table index i (0 to 7); null outside the table.
ClassDesc* PluginClassDesc(int i);
inline constexpr int kPluginClassCount = 8;
