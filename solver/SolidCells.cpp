#include <algorithm>

#include "solver/CellTypes.h"
#include "solver/LiquidSolver.h"
#include "solver/ParticleCellCounts.h"
#include "solver/TriangleReach.h"

namespace df {

void LiquidSolver::MarkSolidCells(const std::vector<ColliderTri>& colliders) {
    std::fill(cellType.begin(), cellType.end(), kAirCell);
    std::fill(colliderDistance.begin(), colliderDistance.end(), 1e6f);

    const bool closedX = settings.closedX;
    const bool closedY = settings.closedY;
    for (int32_t k = 0; k < nz; ++k) {
        const bool zWall = (settings.closedBottom && k == 0) || (settings.closedTop && k == nz - 1);
        for (int32_t j = 0; j < ny; ++j) {
            const bool yWall = closedY && (j == 0 || j == ny - 1);
            uint8_t* row = cellType.data() + CellIndex(0, j, k);
            if (zWall || yWall) {
                std::fill(row, row + nx, kSolidCell);
            } else if (closedX) {
                row[0] = kSolidCell;
                row[nx - 1] = kSolidCell;
            }
        }
    }

    const GridShape grid = Shape();
    const float reach = 0.85f * dx;
    for (const ColliderTri& tri : colliders) {
        ForEachCellWithinReach(grid, tri, reach,
                               [&](int64_t cell) { cellType[size_t(cell)] = kSolidCell; });
    }

    // The lookups run on the pool; marking stays on this thread, and its
    // result does not depend on the order.
    std::vector<int32_t> cellOfParticle;
    FindParticleCells(Workers(), grid, particles, false, cellOfParticle);
    for (int32_t cell : cellOfParticle) {
        if (cell >= 0 && cellType[size_t(cell)] != kSolidCell) {
            cellType[size_t(cell)] = kFluidCell;
        }
    }
}

}  // namespace df
