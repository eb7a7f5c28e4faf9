#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>

#include "solver/AdvectionDomain.h"
#include "solver/CellTypes.h"
#include "solver/CpuParticleAdvection.h"
#include "solver/CrowdCorrection.h"
#include "solver/GridRows.h"
#include "solver/LiquidSolver.h"
#include "solver/ParticleCellCounts.h"
#include "solver/PoolBlocks.h"
#include "solver/SolverStageRules.h"
#include "solver/ThreadPool.h"

namespace df {

namespace {

// The CPU's walls: solid cells (wall layers included) stop a sub-step.
struct Walls {
    AdvectionDomain domain;
    const uint8_t* cellType = nullptr;

    bool Blocked(const Vec3& q) const { return BlockedPoint(domain, cellType, q, false, true); }
    bool Outside(const Vec3& q) const { return OutsideOpenSide(domain, q); }
};

Walls MakeWalls(const LiquidSolver& solver) {
    const SolverSettings& s = solver.settings;
    return {MakeAdvectionDomain(solver.Shape(), s.closedX, s.closedY, s.closedBottom, s.closedTop),
            solver.cellType.data()};
}

AdvectionGrids MakeAdvectionGrids(const LiquidSolver& solver, const Walls& walls) {
    AdvectionGrids grids;
    grids.domain = walls.domain;
    grids.cellType = walls.cellType;
    grids.u = solver.u.data();
    grids.v = solver.v.data();
    grids.w = solver.w.data();
    grids.uWeight = solver.uWeight.data();
    grids.vWeight = solver.vWeight.data();
    grids.wWeight = solver.wWeight.data();
    return grids;
}

void Kill(Particle& particle) {
    particle.position.x = std::bit_cast<float>(kDeadParticleBits);
}

// Whether the cell (i, j, k) is crowded for the spreading with the current
// counts.
bool CrowdedNow(const GridShape& grid, const uint32_t* counts, const uint8_t* cellType, int32_t i,
                int32_t j, int32_t k) {
    const uint32_t count = counts[grid.Cell(i, j, k)];
    if (!(float(count) > kCrowdReference)) {
        return false;
    }
    return CrowdedCell(int32_t(count),
                       BlockParticleCount(counts, cellType, grid.nx, grid.ny, grid.nz, i, j, k));
}

// Nudges particles of crowded cells a quarter cell toward the emptiest free
// neighbour (never downward), in list order: each decision sees the counts
// that the particles before it left. Only particles of crowded cells act,
// and a cell turns crowded only when a particle moves into its block, so the
// list walk tests a flag per particle: the flags start as the crowded cells
// (found on the pool) and every move flags the cells around its target that
// it made crowded.
void SpreadCrowdedCells(ThreadPool& pool, const Walls& walls, std::vector<Particle>& particles,
                        ParticleCells& cells, std::vector<uint8_t>& crowded) {
    const GridShape& grid = walls.domain.grid;
    CountParticleCells(pool, int64_t(grid.nx) * grid.ny * grid.nz, cells);
    uint32_t* counts = cells.clampedCounts.data();
    crowded.resize(cells.clampedCounts.size());
    ForEachRow(pool, grid.ny, grid.nz, [&](int32_t j, int32_t k) {
        for (int32_t i = 0; i < grid.nx; ++i) {
            crowded[size_t(grid.Cell(i, j, k))] =
                CrowdedNow(grid, counts, walls.cellType, i, j, k) ? 1 : 0;
        }
    });

    auto flagAround = [&](int32_t ci, int32_t cj, int32_t ck) {
        for (int32_t k = std::max(ck - 1, 0); k <= std::min(ck + 1, grid.nz - 1); ++k) {
            for (int32_t j = std::max(cj - 1, 0); j <= std::min(cj + 1, grid.ny - 1); ++j) {
                for (int32_t i = std::max(ci - 1, 0); i <= std::min(ci + 1, grid.nx - 1); ++i) {
                    uint8_t& flag = crowded[size_t(grid.Cell(i, j, k))];
                    if (!flag && CrowdedNow(grid, counts, walls.cellType, i, j, k)) {
                        flag = 1;
                    }
                }
            }
        }
    };
    const int64_t row = grid.nx;
    const int64_t slice = row * grid.ny;
    for (size_t index = 0; index < particles.size(); ++index) {
        const int32_t own = ClampedCellOf(cells.codes[index]);
        if (own < 0 || !crowded[size_t(own)]) {
            continue;
        }
        const int32_t i = int32_t(own % row);
        const int32_t j = int32_t((own / row) % grid.ny);
        const int32_t k = int32_t(own / slice);
        if (!CrowdedNow(grid, counts, walls.cellType, i, j, k)) {
            continue;
        }
        const int32_t chosen = EmptierNeighbour(
            grid, [&](int64_t cell) { return counts[size_t(cell)]; }, walls.cellType, i, j, k,
            counts[size_t(own)]);
        if (chosen < 0) {
            continue;
        }
        Particle& particle = particles[index];
        const FloorCell direction = SpreadDirection(chosen);
        const float step = 0.25f * grid.dx;
        const Vec3 q =
            ClampIntoClosedSides(walls.domain, particle.position + Vec3(float(direction.i) * step,
                                                                        float(direction.j) * step,
                                                                        float(direction.k) * step));
        if (walls.Outside(q) || walls.Blocked(q)) {
            continue;
        }
        particle.position = q;
        const int32_t ti = i + direction.i, tj = j + direction.j, tk = k + direction.k;
        const int64_t target = grid.Cell(ti, tj, tk);
        --counts[size_t(own)];
        if (counts[size_t(target)] < kMaxCellCount) {
            ++counts[size_t(target)];
        }
        flagAround(ti, tj, tk);
    }
}

}  // namespace

void LiquidSolver::AdvectParticles(float dt) {
    const Walls walls = MakeWalls(*this);
    const AdvectionGrids grids = MakeAdvectionGrids(*this, walls);
    const bool countersInStep = sleepCounters.size() == particles.size();
    const int32_t sleepCap = SleepCap(settings.sleepSteps, settings.substeps);
    ThreadPool& pool = Workers();

    // The particles move: their cells are found again where they land.
    ParticleCells& cells = particleCells;
    cells.valid = false;
    cells.codes.resize(particles.size());
    std::atomic<int64_t> dead{0};
    auto body = [&](int32_t begin, int32_t end) {
        int64_t died = 0;
        for (int32_t index = begin; index < end; ++index) {
            Particle& particle = particles[size_t(index)];
            const bool asleep =
                countersInStep && sleepCap > 0 && sleepCounters[size_t(index)] >= sleepCap;
            const int32_t code = AdvectParticleOnCpu(grids, index, dt, asleep, particle);
            if (code == kNoCell) {
                Kill(particle);
                ++died;
            }
            cells.codes[size_t(index)] = code;
        }
        if (died > 0) {
            dead.fetch_add(died, std::memory_order_relaxed);
        }
    };
    pool.ParallelFor(int32_t(particles.size()), body);

    // Remove the dead, keeping the order of the living (and their counters
    // and cells): each block of the list learns from the counts of the
    // blocks before it where its survivors go.
    if (dead.load() > 0) {
        const int64_t count = int64_t(particles.size());
        const int64_t kept = count - dead.load();
        particleScratch.resize(size_t(kept));
        codeScratch.resize(size_t(kept));
        if (countersInStep) {
            sleepScratch.resize(size_t(kept));
        }
        CompactInOrder(
            pool, count,
            [&](int64_t index) { return std::isfinite(particles[size_t(index)].position.x); },
            [&](int64_t index, int64_t slot) {
                particleScratch[size_t(slot)] = particles[size_t(index)];
                codeScratch[size_t(slot)] = cells.codes[size_t(index)];
                if (countersInStep) {
                    sleepScratch[size_t(slot)] = sleepCounters[size_t(index)];
                }
            });
        particles.swap(particleScratch);
        cells.codes.swap(codeScratch);
        if (countersInStep) {
            sleepCounters.swap(sleepScratch);
        }
    }

    SpreadCrowdedCells(pool, walls, particles, cells, spreadCrowded);
}

}  // namespace df
