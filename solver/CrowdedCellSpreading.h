#pragma once

// The advection's last pass: particles of crowded cells are nudged a quarter
// cell toward the emptiest free neighbour (never downward), in list order,
// each decision seeing the counts that the moves before it left.

#include <cstdint>
#include <vector>

#include "solver/AdvectionDomain.h"
#include "solver/CrowdSpreadWalk.h"
#include "solver/ParticleCellCounts.h"
#include "solver/SolverRecords.h"
#include "solver/ThreadPool.h"

namespace df {

// Grids the spreading keeps between substeps to avoid reallocating.
struct CrowdSpreadScratch {
    std::vector<uint32_t> rowBlocks;
    std::vector<uint32_t> columnBlocks;
    std::vector<uint32_t> blocks;
    // Per cell: kFullCell while it holds more particles than the crowding
    // reference, kFullAtStart if it did when the walk began.
    std::vector<uint8_t> marks;
    std::vector<SpreadCandidate> candidates;
    std::vector<int32_t> firstOfCell;
    std::vector<int32_t> quietParticles;
    std::vector<int64_t> blockSlots;
    CandidateWalkScratch walk;
};

// Wall-clock milliseconds of the spreading's parts.
struct SpreadPartTimes {
    double counting = 0.0;
    double blocks = 0.0;
    double gathering = 0.0;
    double walk = 0.0;
};

// Counts the particles of cells.codes per cell (into cells.clampedCounts,
// which end as the walk's bookkeeping, not as counts of the new positions)
// and spreads the crowded cells. Walls and solid cells stop a nudge. The
// candidates' decisions on the starting counts are made on the pool; the
// walk in list order runs on the calling thread.
SpreadTally SpreadCrowdedCells(ThreadPool& pool, const AdvectionDomain& domain,
                               const uint8_t* cellType, std::vector<Particle>& particles,
                               ParticleCells& cells, CrowdSpreadScratch& scratch,
                               SpreadPartTimes* times = nullptr);

// The same spreading by the walk over every particle.
SpreadTally SpreadCrowdedCellsOnEveryParticle(ThreadPool& pool, const AdvectionDomain& domain,
                                              const uint8_t* cellType,
                                              std::vector<Particle>& particles,
                                              ParticleCells& cells, CrowdSpreadScratch& scratch);

}  // namespace df
