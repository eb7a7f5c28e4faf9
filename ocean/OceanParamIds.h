#pragma once

// The ocean object's class id and the ids of its parameter block (block 0),
// in the order of declaration. Shared by the object, its rollout and every
// reader of an ocean's parameters.

#include <cstdint>

namespace df {

constexpr uint32_t kOceanClassIdA = 0x6d110007u;
constexpr uint32_t kOceanClassIdB = 0x4a220007u;
constexpr int16_t kOceanBlockId = 0;

enum OceanParamId : int16_t {
    kOceanWindSpeed = 0,
    kOceanWindDir = 1,
    kOceanAmplitudeLegacy = 2,
    kOceanChoppiness = 3,
    kOceanSwell = 4,
    kOceanTimeScale = 5,
    kOceanSeed = 6,
    kOceanOuterRadius = 7,
    kOceanDetailRadius = 8,
    kOceanRadialRings = 9,
    kOceanAngularSegs = 10,
    kOceanViewportLod = 11,
    kOceanFollowNode = 12,
    kOceanBoatNode = 13,
    kOceanBuoySmooth = 14,
    kOceanBuoyDraft = 15,
    kOceanPatchL0 = 16,
    kOceanPatchL1 = 17,
    kOceanPatchL2 = 18,
    kOceanWakeSizeMetresLegacy = 19,
    kOceanWakeRes = 20,
    kOceanWakeStrength = 21,
    kOceanPropWash = 22,
    kOceanFoamStrength = 23,
    kOceanFoamLife = 24,
    kOceanSprayRate = 25,
    kOceanClipHull = 26,
    kOceanWakeColliders = 27,
    kOceanCrestFoam = 28,
    kOceanCacheDir = 29,
    kOceanCacheName = 30,
    kOceanBowWave = 31,
    kOceanWakeViscosity = 32,
    kOceanWaterDrag = 33,
    kOceanSprayHeightMetresLegacy = 34,
    kOceanWaveLengthMetresLegacy = 35,
    kOceanBoat2Node = 36,
    kOceanBoat3Node = 37,
    kOceanWaveHeight = 38,
    kOceanWaveLength = 39,
    kOceanWakeSize = 40,
    kOceanSprayHeight = 41,
    kOceanUnitsMigrated = 42,
    kOceanStartFrame = 43,
    kOceanEndFrame = 44,
    kOceanRangeSet = 45,
};

}  // namespace df
