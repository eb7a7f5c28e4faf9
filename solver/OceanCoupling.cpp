#include <algorithm>

#include "solver/LiquidSolver.h"

namespace df {

void LiquidSolver::SetOceanCoupling(const OceanCoupling& coupling) {
    oceanCoupling = coupling;
    // The device step reads all three cascades: without one there is no ocean.
    oceanCoupling.enabled = coupling.enabled && coupling.view.HasArrays();
    oceanCoupling.bandCells = std::max(coupling.bandCells, 2);
}

}  // namespace df
