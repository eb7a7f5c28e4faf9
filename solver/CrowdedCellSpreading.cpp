#include "solver/CrowdedCellSpreading.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "solver/CellTypes.h"
#include "solver/GridRows.h"
#include "solver/PoolBlocks.h"

namespace df {

namespace {

uint32_t CellWord(const uint32_t* counts, const uint8_t* cellType, int64_t cell) {
    return cellType[cell] == kSolidCell ? 0u : counts[cell] * kOneSpreadParticle + 1u;
}

// to[cell] = from[cell] plus from of its two neighbours along y (or z) that
// lie inside the grid, on the pool.
void AddNeighbours(ThreadPool& pool, const GridShape& grid, const uint32_t* from, uint32_t* to,
                   bool alongZ) {
    const int64_t stride = alongZ ? int64_t(grid.nx) * grid.ny : int64_t(grid.nx);
    const int32_t extent = alongZ ? grid.nz : grid.ny;
    ForEachRow(pool, grid.ny, grid.nz, [&](int32_t j, int32_t k) {
        const int32_t at = alongZ ? k : j;
        const int64_t first = grid.Cell(0, j, k);
        for (int64_t cell = first; cell < first + grid.nx; ++cell) {
            uint32_t word = from[cell];
            if (at > 0) {
                word += from[cell - stride];
            }
            if (at + 1 < extent) {
                word += from[cell + stride];
            }
            to[cell] = word;
        }
    });
}

// The block word and the marks of every cell, the words summed along x,
// then y, then z on the pool.
void FindBlocks(ThreadPool& pool, const GridShape& grid, const uint32_t* counts,
                const uint8_t* cellType, CrowdSpreadScratch& scratch) {
    const size_t cellCount = size_t(grid.nx) * size_t(grid.ny) * size_t(grid.nz);
    scratch.rowBlocks.resize(cellCount);
    scratch.columnBlocks.resize(cellCount);
    scratch.blocks.resize(cellCount);
    scratch.marks.resize(cellCount);
    ForEachRow(pool, grid.ny, grid.nz, [&](int32_t j, int32_t k) {
        const int64_t first = grid.Cell(0, j, k);
        for (int32_t i = 0; i < grid.nx; ++i) {
            uint32_t word = CellWord(counts, cellType, first + i);
            if (i > 0) {
                word += CellWord(counts, cellType, first + i - 1);
            }
            if (i + 1 < grid.nx) {
                word += CellWord(counts, cellType, first + i + 1);
            }
            scratch.rowBlocks[size_t(first + i)] = word;
            scratch.marks[size_t(first + i)] =
                counts[first + i] > kSpreadReference ? kFullCell | kFullAtStart : 0;
        }
    });
    AddNeighbours(pool, grid, scratch.rowBlocks.data(), scratch.columnBlocks.data(), false);
    AddNeighbours(pool, grid, scratch.columnBlocks.data(), scratch.blocks.data(), true);
}

bool FullAtStart(const CrowdSpreadGrids& grids, int32_t cell) {
    return (grids.marks[cell] & kFullAtStart) != 0;
}

// Where each quiet cell's particles go: firstOfCell[c] is set to the end of
// cell c's run (the scatter counts down to its start), by fixed blocks of
// cells and their prefix, on the pool.
void PlaceQuietCells(ThreadPool& pool, const CrowdSpreadGrids& grids, int64_t cellCount,
                     CrowdSpreadScratch& scratch) {
    const BlockSplit split = SplitIntoBlocks(cellCount);
    std::vector<int64_t>& sums = scratch.blockSlots;
    sums.assign(size_t(split.count), 0);
    auto quietCount = [&](int64_t cell) {
        return FullAtStart(grids, int32_t(cell)) ? 0 : int64_t(grids.counts[cell]);
    };
    ForEachBlock(pool, split.count, [&](int32_t block) {
        int64_t sum = 0;
        for (int64_t cell = split.Begin(block); cell < split.End(block); ++cell) {
            sum += quietCount(cell);
        }
        sums[size_t(block)] = sum;
    });
    const int64_t total = ExclusivePrefix(sums);
    scratch.firstOfCell.resize(size_t(cellCount) + 1);
    scratch.quietParticles.resize(size_t(total));
    int32_t* firstOfCell = scratch.firstOfCell.data();
    ForEachBlock(pool, split.count, [&](int32_t block) {
        int64_t end = sums[size_t(block)];
        for (int64_t cell = split.Begin(block); cell < split.End(block); ++cell) {
            end += quietCount(cell);
            firstOfCell[cell] = int32_t(end);
        }
    });
    firstOfCell[cellCount] = int32_t(total);
}

// The particles of cells full at the start in list order, each with its
// decision on the starting counts (counted per fixed block of the list,
// placed by the blocks' prefix), and the others by cell, on the pool.
void GatherCandidates(ThreadPool& pool, const CrowdSpreadGrids& grids, int64_t particleCount,
                      int64_t cellCount, CrowdSpreadScratch& scratch) {
    PlaceQuietCells(pool, grids, cellCount, scratch);
    const BlockSplit split = SplitIntoBlocks(particleCount);
    std::vector<int64_t> slots(size_t(split.count), 0);
    ForEachBlock(pool, split.count, [&](int32_t block) {
        int64_t kept = 0;
        for (int64_t index = split.Begin(block); index < split.End(block); ++index) {
            const int32_t own = ClampedCellOf(grids.codes[index]);
            kept += own >= 0 && FullAtStart(grids, own) ? 1 : 0;
        }
        slots[size_t(block)] = kept;
    });
    scratch.candidates.resize(size_t(ExclusivePrefix(slots)));
    SpreadCandidate* candidates = scratch.candidates.data();
    int32_t* firstOfCell = scratch.firstOfCell.data();
    int32_t* quietParticles = scratch.quietParticles.data();
    ForEachBlock(pool, split.count, [&](int32_t block) {
        int64_t slot = slots[size_t(block)];
        for (int64_t index = split.Begin(block); index < split.End(block); ++index) {
            const int32_t own = ClampedCellOf(grids.codes[index]);
            if (own < 0) {
                continue;
            }
            if (!FullAtStart(grids, own)) {
                const int32_t at =
                    std::atomic_ref<int32_t>(firstOfCell[own]).fetch_sub(1, std::memory_order_relaxed);
                quietParticles[at - 1] = int32_t(index);
                continue;
            }
            SpreadCandidate& candidate = candidates[slot++];
            candidate.index = int32_t(index);
            candidate.cell = own;
            candidate.decision = DecideSpread(grids, candidate.index, own);
        }
    });
}

class PartClock {
public:
    explicit PartClock(SpreadPartTimes* times) : times_(times) {}
    void Lap(double SpreadPartTimes::*part) {
        const auto now = std::chrono::steady_clock::now();
        if (times_ != nullptr) {
            times_->*part += std::chrono::duration<double, std::milli>(now - last_).count();
        }
        last_ = now;
    }

private:
    SpreadPartTimes* times_;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

CrowdSpreadGrids PrepareGrids(ThreadPool& pool, const AdvectionDomain& domain,
                              const uint8_t* cellType, std::vector<Particle>& particles,
                              ParticleCells& cells, CrowdSpreadScratch& scratch,
                              PartClock& clock) {
    const GridShape& grid = domain.grid;
    CountParticleCells(pool, int64_t(grid.nx) * grid.ny * grid.nz, cells);
    clock.Lap(&SpreadPartTimes::counting);
    FindBlocks(pool, grid, cells.clampedCounts.data(), cellType, scratch);
    clock.Lap(&SpreadPartTimes::blocks);
    CrowdSpreadGrids grids;
    grids.domain = &domain;
    grids.cellType = cellType;
    grids.particles = particles.data();
    grids.codes = cells.codes.data();
    grids.counts = cells.clampedCounts.data();
    grids.blocks = scratch.blocks.data();
    grids.marks = scratch.marks.data();
    grids.step = 0.25f * grid.dx;
    return grids;
}

}  // namespace

SpreadTally SpreadCrowdedCells(ThreadPool& pool, const AdvectionDomain& domain,
                               const uint8_t* cellType, std::vector<Particle>& particles,
                               ParticleCells& cells, CrowdSpreadScratch& scratch,
                               SpreadPartTimes* times) {
    PartClock clock(times);
    const CrowdSpreadGrids grids =
        PrepareGrids(pool, domain, cellType, particles, cells, scratch, clock);
    const int64_t particleCount = int64_t(particles.size());
    GatherCandidates(pool, grids, particleCount, int64_t(cells.clampedCounts.size()), scratch);
    clock.Lap(&SpreadPartTimes::gathering);
    SpreadTally tally;
    WalkCandidates(grids, scratch.candidates,
                   {scratch.firstOfCell.data(), scratch.quietParticles.data()}, particleCount,
                   scratch.walk, tally);
    clock.Lap(&SpreadPartTimes::walk);
    return tally;
}

SpreadTally SpreadCrowdedCellsOnEveryParticle(ThreadPool& pool, const AdvectionDomain& domain,
                                              const uint8_t* cellType,
                                              std::vector<Particle>& particles,
                                              ParticleCells& cells, CrowdSpreadScratch& scratch) {
    PartClock clock(nullptr);
    const CrowdSpreadGrids grids =
        PrepareGrids(pool, domain, cellType, particles, cells, scratch, clock);
    SpreadTally tally;
    WalkEveryParticle(grids, 0, int64_t(particles.size()), tally);
    return tally;
}

}  // namespace df
