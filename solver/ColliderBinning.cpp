#include <algorithm>

#include "solver/ColliderHash.h"
#include "solver/LiquidSolver.h"
#include "solver/TriangleReach.h"

namespace df {

void LiquidSolver::BinColliderTriangles(const std::vector<ColliderTri>& colliders) {
    const uint64_t hash = HashColliderTriangles(colliders);
    if (colliderHashValid && hash == colliderHash) {
        return;
    }
    colliderTris = colliders;
    const size_t cells = size_t(CellCount());
    cellTriOffsets.assign(cells + 1, 0u);
    cellTriIndices.clear();

    if (!colliders.empty()) {
        const GridShape grid = Shape();
        const float reach = 1.25f * dx;
        std::vector<uint32_t> count(cells, 0u);
        for (const ColliderTri& tri : colliders) {
            ForEachCellWithinReach(grid, tri, reach, [&](int64_t cell) { ++count[size_t(cell)]; });
        }
        uint32_t total = 0;
        for (size_t cell = 0; cell < cells; ++cell) {
            cellTriOffsets[cell] = total;
            total += count[cell];
        }
        cellTriOffsets[cells] = total;
        cellTriIndices.assign(total, 0u);
        std::fill(count.begin(), count.end(), 0u);
        for (size_t index = 0; index < colliders.size(); ++index) {
            ForEachCellWithinReach(grid, colliders[index], reach, [&](int64_t cell) {
                uint32_t& filled = count[size_t(cell)];
                cellTriIndices[cellTriOffsets[size_t(cell)] + filled] = uint32_t(index);
                ++filled;
            });
        }
    }
    colliderHash = hash;
    colliderHashValid = true;
}

}  // namespace df
