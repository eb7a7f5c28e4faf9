/*
 * Keeps the per-cell lists of collider triangles in step with the colliders: the list is hashed
 * first, and the grid is binned again only when no valid hash is held or the hash differs.
 */
#include <utility>

#include "solver/BinLists.h"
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
    const GridShape grid = Shape();
    const float reach = 1.25f * dx;
    BinLists lists = BuildBinLists(CellCount(), colliders.size(), [&](size_t t, auto&& add) {
        ForEachCellWithinReach(grid, colliders[t], reach, add);
    });
    cellTriOffsets = std::move(lists.offsets);
    cellTriIndices = std::move(lists.indices);
    // Stored last, so a list whose binning threw is tried again.
    colliderHash = hash;
    colliderHashValid = true;
}

}  // namespace df
