#pragma once

// The advection's last pass: particles of crowded cells are nudged a quarter
// cell toward the emptiest free neighbour (never downward), in list order,
// each decision seeing the counts that the moves before it left.

#include <cstdint>
#include <vector>

#include "solver/AdvectionDomain.h"
#include "solver/ParticleCellCounts.h"
#include "solver/SolverRecords.h"
#include "solver/ThreadPool.h"

namespace df {

// Grids the spreading keeps between substeps to avoid reallocating.
struct CrowdSpreadScratch {
    std::vector<uint32_t> blocks;
    // A bit per cell: whether it holds more particles than the crowding
    // reference.
    std::vector<uint64_t> full;
};

struct SpreadTally {
    // Particles whose cell's block the walk tested, and those it moved.
    int64_t looks = 0;
    int64_t moves = 0;
};

// Wall-clock milliseconds of the spreading's parts, added to.
struct SpreadPartTimes {
    double counting = 0.0;
    double blocks = 0.0;
    double walk = 0.0;
};

// Counts the particles of cells.codes per cell (into cells.clampedCounts,
// which end as the walk's bookkeeping, not as counts of the new positions)
// and spreads the crowded cells. Walls and solid cells stop a nudge.
SpreadTally SpreadCrowdedCells(ThreadPool& pool, const AdvectionDomain& domain,
                               const uint8_t* cellType, std::vector<Particle>& particles,
                               ParticleCells& cells, CrowdSpreadScratch& scratch,
                               SpreadPartTimes* times = nullptr);

}  // namespace df
