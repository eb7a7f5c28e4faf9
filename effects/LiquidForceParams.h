#pragma once
// Parameter ids of the liquid force's block (block 0 of QK_LiquidForce),
// saved in scene files.

#include "effects/EffectClassIds.h"

enum LiquidForceParam : ParamID {
    kForceSimulator = 0,
    kForceObjectDensity = 1,
    kForceLiquidDensity = 2,
    kForceTyflowGravity = 3,
    kForceBuoyancy = 4,
    kForceDrag = 5,
    kForceSurfaceDamping = 6,
    kForceObjectRadius = 7,
    kForceIconSize = 8,
    kForceMode = 9,
    kForcePushForce = 10,
    kForceAgitation = 11,
    kForceAgitationPeriod = 12,
    kForceWaveTilt = 13,
    kForceEddySpin = 14,
    kForceDebugRawZ = 15,
    kForceRotationDamping = 16,
    kForceObjectHalfHeight = 17,
};

enum LiquidForceMode { kForcePush = 0, kForceRotate = 1 };
