#pragma once
// The simulator's domain walls at a time, as the surface post-processing and
// the bubble fitting read them.

#include "platform/max/Max.h"
#include "surface/WallSnap.h"

df::DomainWalls DomainWallsAt(IParamBlock2* block, TimeValue t);
