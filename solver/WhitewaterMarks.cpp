// Collider marks for whitewater emission: which cells a collider triangle
// passes near, and how fast the fastest of them moves, so that emission can
// tell liquid hitting a moving collider from liquid shearing past the flow.

#include <algorithm>

#include "solver/LiquidSolver.h"
#include "solver/TriangleReach.h"

namespace df {

void LiquidSolver::MarkColliderCells(const std::vector<ColliderTri>& colliders) {
    // The bins of this frame describe the same triangles as the marks.
    if (colliderMarkValid && colliderHashValid && colliderMarkHash == colliderHash) {
        return;
    }
    const size_t cells = size_t(CellCount());
    colliderCellMark.assign(cells, 0);
    // Velocities of unmarked cells are never read, so they keep old values.
    colliderCellVelocity.resize(cells);
    const GridShape grid = Shape();
    for (const ColliderTri& tri : colliders) {
        const float speedSquared = Dot(tri.velocity, tri.velocity);
        ForEachCellWithinReach(grid, tri, 1.25f * dx, [&](int64_t cell) {
            Vec3& stored = colliderCellVelocity[size_t(cell)];
            if (colliderCellMark[size_t(cell)] == 0) {
                colliderCellMark[size_t(cell)] = 1;
                stored = tri.velocity;
            } else if (speedSquared > Dot(stored, stored)) {
                stored = tri.velocity;
            }
        });
    }
    colliderMarkHash = colliderHash;
    colliderMarkValid = true;
}

}  // namespace df
