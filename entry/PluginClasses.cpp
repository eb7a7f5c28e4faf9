#include "entry/PluginClasses.h"

#include "simulator/LiquidSimulator.h"
#include "simulator/LiquidSource.h"

namespace {
// The index is the one LibClassDesc serves; each class id is
// (0x6d11000N, 0x4a22000N) with N = index + 1.
using DescGetter = ClassDesc2* (*)();
constexpr DescGetter kClassTable[kPluginClassCount] = {
    &GetLiquidSourceDesc,      // 0: QK_LiquidSource
    &GetLiquidSimulatorDesc,   // 1: QK_LiquidSimulator
    &GetLiquidWhitewaterDesc,  // 2: QK_LiquidWhitewater
    &GetWetmapDesc,            // 3: QK_Wetmap
    &GetLiquidForceDesc,       // 4: QK_LiquidForce
    &GetLiquidForceModDesc,    // 5: QK_LiquidForceMod
    &GetOceanDesc,             // 6: QK_Ocean
    &GetBoatDesc,              // 7: QK_Boat
};
}  // namespace

ClassDesc* PluginClassDesc(int i) {
    return i >= 0 && i < kPluginClassCount ? kClassTable[i]() : nullptr;
}
