#include <algorithm>
#include <cmath>
#include <vector>

#include "solver/CellTypes.h"
#include "solver/GridRows.h"
#include "solver/LiquidSolver.h"
#include "solver/ParticleCellCounts.h"
#include "solver/PoolBlocks.h"
#include "solver/StageLap.h"
#include "solver/TriangleReach.h"

namespace df {

namespace {

// The layers ForEachCellWithinReach may visit for a triangle: none for a
// corner that is not finite, else the z range of its grown bounding box,
// found by the same arithmetic.
ReachRange LayersWithinReach(const GridShape& grid, const ColliderTri& tri, float reach) {
    if (!IsFinite(tri.a) || !IsFinite(tri.b) || !IsFinite(tri.c)) {
        return ReachRange();
    }
    const float lowest = std::fmin(tri.a.z, std::fmin(tri.b.z, tri.c.z));
    const float highest = std::fmax(tri.a.z, std::fmax(tri.b.z, tri.c.z));
    return ReachRangeOnAxis(lowest, highest, reach, grid.origin.z, grid.dx, grid.nz);
}

}  // namespace

void LiquidSolver::MarkSolidCells(const std::vector<ColliderTri>& colliders) {
    ThreadPool& pool = Workers();
    StageLap lap;
    const bool closedX = settings.closedX;
    const bool closedY = settings.closedY;
    // The particles per cell are cleared in the same pass as the cells.
    std::vector<uint32_t>& counts = particleCells.clampedCounts;
    counts.resize(cellType.size());
    ForEachRow(pool, ny, nz, [&](int32_t j, int32_t k) {
        const bool zWall = (settings.closedBottom && k == 0) || (settings.closedTop && k == nz - 1);
        const bool yWall = closedY && (j == 0 || j == ny - 1);
        const int64_t first = CellIndex(0, j, k);
        uint8_t* row = cellType.data() + first;
        std::fill(colliderDistance.begin() + first, colliderDistance.begin() + first + nx, 1e6f);
        std::fill(counts.begin() + first, counts.begin() + first + nx, 0u);
        std::fill(row, row + nx, (zWall || yWall) ? kSolidCell : kAirCell);
        if (closedX) {
            row[0] = kSolidCell;
            row[nx - 1] = kSolidCell;
        }
    });

    // Each thread marks its own layers of cells for every triangle; a cell
    // turns solid whichever triangle reaches it first. Each triangle's
    // layers of reach are found once, so that a block passes over the
    // triangles that cannot reach its layers without working out their
    // reach again: with fine meshes that work outweighs the marking.
    const GridShape grid = Shape();
    if (!colliders.empty()) {
        const float reach = 0.85f * dx;
        std::vector<ReachRange> reachLayers(colliders.size());
        auto findLayers = [&](int32_t begin, int32_t end) {
            for (int32_t t = begin; t < end; ++t) {
                reachLayers[size_t(t)] = LayersWithinReach(grid, colliders[size_t(t)], reach);
            }
        };
        pool.ParallelFor(int32_t(colliders.size()), findLayers);
        const int32_t layersPerBlock = std::max(1, nz / (4 * pool.Participants()));
        const int32_t blocks = (nz + layersPerBlock - 1) / layersPerBlock;
        ForEachBlock(pool, blocks, [&](int32_t block) {
            const int32_t layerBegin = block * layersPerBlock;
            const int32_t layerEnd = std::min(nz, layerBegin + layersPerBlock);
            for (size_t t = 0; t < colliders.size(); ++t) {
                const ReachRange& layers = reachLayers[t];
                if (layers.hi < layerBegin || layers.lo >= layerEnd) {
                    continue;
                }
                ForEachCellWithinReach(
                    grid, colliders[t], reach,
                    [&](int64_t cell) { cellType[size_t(cell)] = kSolidCell; }, layerBegin,
                    layerEnd);
            }
        });
    }

    lap.AddTo(cpuStageTimes.solidMarking);

    // The particles' cells hold until the advection moves them; the pressure
    // solve and the transfer back to the particles reuse them, and their
    // grid coordinates serve the splat and the transfer back as well. The
    // counts are saturated in the pass that marks the fluid cells.
    FindUnsaturatedCellsAndCoordinates(pool, grid, particles, particleCells, splatCoordinates);
    const uint32_t* insideCounts = particleCells.InsideCounts().data();
    ForEachRowRange(pool, ny, nz, [&](int32_t firstRow, int32_t endRow) {
        const int64_t begin = int64_t(firstRow) * nx;
        const int64_t end = int64_t(endRow) * nx;
        SaturateCellCounts(particleCells, begin, end);
        for (int64_t c = begin; c < end; ++c) {
            if (insideCounts[c] > 0 && cellType[size_t(c)] != kSolidCell) {
                cellType[size_t(c)] = kFluidCell;
            }
        }
    });
    particleCells.valid = true;
    splatCoordinatesFromSolids = true;
    lap.AddTo(cpuStageTimes.particleCellFinding);
}

const ParticleCells& LiquidSolver::CurrentParticleCells() {
    if (!particleCells.valid || particleCells.codes.size() != particles.size()) {
        FindParticleCells(Workers(), Shape(), particles, particleCells);
    }
    return particleCells;
}

}  // namespace df
