#include "solver/GridRows.h"
#include "solver/LiquidSolver.h"
#include "solver/ThreadPool.h"
#include "solver/WallFaces.h"

namespace df {

namespace {

// Copies every wall-layer face of one face array of dimX x dimY x dimZ from
// its source face. Sources lie outside every wall layer, so no face is both
// read and written and the rows may run in any order.
void CarryIntoWallLayers(ThreadPool& pool, const ClosedWalls& walls, std::vector<float>& face,
                         int32_t axis, int32_t dimX, int32_t dimY, int32_t dimZ) {
    const int64_t row = dimX;
    const int64_t slice = row * dimY;
    auto carry = [&](int32_t i, int32_t j, int32_t k) {
        int32_t si = i, sj = j, sk = k;
        if (WallLayerSource(walls, axis, si, sj, sk)) {
            face[size_t(i + row * j + slice * k)] = face[size_t(si + row * sj + slice * sk)];
        }
    };
    ForEachRow(pool, dimY, dimZ, [&](int32_t j, int32_t k) {
        // Outside the y and z wall layers only the row's two end faces can
        // lie in a wall layer (an x wall); a face between them moves only
        // when the row does, which a face in the middle tells.
        int32_t mi = dimX / 2, mj = j, mk = k;
        const bool rowMoves = dimX < 4 || WallLayerSource(walls, axis, mi, mj, mk);
        if (!rowMoves) {
            carry(0, j, k);
            carry(dimX - 1, j, k);
            return;
        }
        for (int32_t i = 0; i < dimX; ++i) {
            carry(i, j, k);
        }
    });
}

}  // namespace

void LiquidSolver::CarryVelocityIntoWalls() {
    const ClosedWalls walls{
        nx, ny, nz, settings.closedX, settings.closedY, settings.closedBottom, settings.closedTop};
    ThreadPool& pool = Workers();
    CarryIntoWallLayers(pool, walls, u, 0, nx + 1, ny, nz);
    CarryIntoWallLayers(pool, walls, v, 1, nx, ny + 1, nz);
    CarryIntoWallLayers(pool, walls, w, 2, nx, ny, nz + 1);
}

}  // namespace df
