#pragma once

// The boat modifier's class id and the ids of its parameter block (block 0),
// in the order of declaration. Shared by the modifier, its rollout and every
// reader of a boat's settings.

#include <cstdint>

namespace df {

constexpr uint32_t kBoatClassIdA = 0x6d110008u;
constexpr uint32_t kBoatClassIdB = 0x4a220008u;
constexpr int16_t kBoatBlockId = 0;

enum BoatParamId : int16_t {
    kBoatEnabled = 0,
    kBoatEnginePower = 1,
    kBoatWaveStrength = 2,
    kBoatFoamStrength = 3,
    kBoatFoamLife = 4,
    kBoatSprayRate = 5,
    kBoatSprayHeight = 6,
    kBoatBuoyancySmooth = 7,
    kBoatBuoyancyDraft = 8,
    kBoatClipHull = 9,
    kBoatBowFoam = 10,
    kBoatEngineFoam = 11,
    kBoatFoamSplit = 12,
    kBoatPropellers = 13,
    kBoatEnginePct = 14,
    kBoatWavePct = 15,
    kBoatBubblesPct = 16,
    kBoatBowFoamPct = 17,
    kBoatEngineFoamPct = 18,
    kBoatSprayPct = 19,
    kBoatPctUnits = 20,
    kBoatEngineV2 = 21,
};

}  // namespace df
