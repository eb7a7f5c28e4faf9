#include <algorithm>
#include <cmath>
#include <vector>

#include "solver/CellTypes.h"
#include "solver/ClosestPoint.h"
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

// The distance from a cell's centre to a triangle, as ForEachCellWithinReach
// measures it.
float CentreDistance(const ColliderTri& tri, const Vec3& centre) {
    const Vec3 offset = ClosestPointOnTriangle(centre, tri.a, tri.b, tri.c) - centre;
    return std::sqrt(Dot(offset, offset));
}

}  // namespace

SolidCellVelocities LiquidSolver::SolidVelocities() const {
    SolidCellVelocities solids;
    if (!solidCellTriangle.empty()) {
        solids.triangle = solidCellTriangle.data();
        solids.cellCount = solidCellTriangle.size();
        solids.velocity = solidTriangleVelocity.data();
        solids.triangleCount = uint32_t(solidTriangleVelocity.size());
    }
    return solids;
}

void LiquidSolver::MarkSolidCells(const std::vector<ColliderTri>& colliders) {
    ThreadPool& pool = Workers();
    StageLap lap;
    const bool closedX = settings.closedX;
    const bool closedY = settings.closedY;
    // The particles per cell are cleared in the same pass as the cells.
    std::vector<uint32_t>& counts = particleCells.clampedCounts;
    counts.resize(cellType.size());
    // Without colliders every solid cell stands still: no triangle per cell.
    const bool withColliders = !colliders.empty();
    if (withColliders) {
        solidCellTriangle.resize(cellType.size());
        solidTriangleVelocity.resize(colliders.size());
        for (size_t t = 0; t < colliders.size(); ++t) {
            solidTriangleVelocity[t] = colliders[t].velocity;
        }
    } else {
        std::vector<uint32_t>().swap(solidCellTriangle);
        std::vector<Vec3>().swap(solidTriangleVelocity);
    }
    ForEachRow(pool, ny, nz, [&](int32_t j, int32_t k) {
        const bool zWall = (settings.closedBottom && k == 0) || (settings.closedTop && k == nz - 1);
        const bool yWall = closedY && (j == 0 || j == ny - 1);
        const int64_t first = CellIndex(0, j, k);
        uint8_t* row = cellType.data() + first;
        std::fill(colliderDistance.begin() + first, colliderDistance.begin() + first + nx, 1e6f);
        std::fill(counts.begin() + first, counts.begin() + first + nx, 0u);
        if (withColliders) {
            std::fill(solidCellTriangle.begin() + first, solidCellTriangle.begin() + first + nx,
                      kNoSolidTriangle);
        }
        std::fill(row, row + nx, (zWall || yWall) ? kSolidCell : kAirCell);
        if (closedX) {
            row[0] = kSolidCell;
            row[nx - 1] = kSolidCell;
        }
    });

    // Each thread marks its own layers of cells for every triangle, in list
    // order; a cell turns solid whichever triangle reaches it first, and
    // moves with the nearest, the first of equally near ones, whatever the
    // number of threads. Each triangle's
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
                const uint32_t index = uint32_t(t);
                auto mark = [&](int64_t cell, float distance, const Vec3& centre) {
                    cellType[size_t(cell)] = kSolidCell;
                    uint32_t& nearest = solidCellTriangle[size_t(cell)];
                    if (nearest == kNoSolidTriangle ||
                        distance < CentreDistance(colliders[nearest], centre)) {
                        nearest = index;
                    }
                };
                ForEachCellWithinReach(grid, colliders[t], reach, mark, layerBegin, layerEnd);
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
