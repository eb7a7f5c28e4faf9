#include <algorithm>

#include "solver/LiquidSolver.h"

namespace df {

void LiquidSolver::SetOceanCoupling(const OceanGPUView& view, bool enabled, float level,
                                    float originX, float originY, int32_t bandCells, int32_t shiftX,
                                    int32_t shiftY, float scrollX, float scrollY, int32_t seed) {
    // The device step reads all three cascades: without one there is no ocean.
    oceanCoupled = enabled && view.HasArrays();
    oceanView = view;
    oceanLevel = level;
    oceanOriginX = originX;
    oceanOriginY = originY;
    oceanBandCells = std::max(bandCells, 2);
    oceanShiftX = shiftX;
    oceanShiftY = shiftY;
    oceanScrollX = scrollX;
    oceanScrollY = scrollY;
    oceanSeed = seed;
}

}  // namespace df
