#pragma once
// The four liquid colours a simulator's surface mixes: liquid 1 to 4.

#include "platform/vray/MeshVoxel.h"

struct LiquidColors {
    VUtils::Vector c[4] = {
        {1.0f, 1.0f, 1.0f}, {1.0f, 0.3f, 0.22f}, {0.35f, 0.85f, 0.35f}, {0.3f, 0.5f, 1.0f}};
};
