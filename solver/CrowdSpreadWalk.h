#pragma once

// The spreading's walk in list order over plain grids: each particle of a
// full cell decides on the counts that the moves before it left. The walk
// over every particle is the reference. The walk over the particles of the
// cells full at the start takes the decisions made beforehand on the
// starting counts wherever no move has changed a count they read, and visits
// a particle of any other cell only once a move has changed its cell's
// count.

#include <cstdint>
#include <vector>

#include "solver/AdvectionDomain.h"
#include "solver/CrowdCorrection.h"
#include "solver/SolverRecords.h"

namespace df {

// A block of cells in one word: the particles of its cells that are not
// solid times 32, plus how many such cells it has. A block holds at most 27
// cells of at most 65535 particles each, so sums of these words never carry
// from the cells into the particles and never overflow, and a word changes
// by kOneSpreadParticle when one of its cells gains or loses a particle.
inline constexpr uint32_t kSpreadBlockCellBits = 5;
inline constexpr uint32_t kOneSpreadParticle = 1u << kSpreadBlockCellBits;

// Particles per cell beyond which a cell is full (the crowding reference, a
// whole number).
inline constexpr uint32_t kSpreadReference = uint32_t(kCrowdReference);
static_assert(float(kSpreadReference) == kCrowdReference);

// The bits of a cell's marks: full now, and full at the start of the walk.
inline constexpr uint8_t kFullCell = 1;
inline constexpr uint8_t kFullAtStart = 2;

// The bits of a cell's changes during a walk: a count of its block changed,
// and its own count changed.
inline constexpr uint8_t kBlockChanged = 1;
inline constexpr uint8_t kCountChanged = 2;

// What a particle does on the counts it sees; the directions of
// SpreadDirection are 0 and up.
enum SpreadDecision : int8_t {
    kSpreadNotFull = -4,
    kSpreadNotCrowded = -3,
    kSpreadNoEmptierNeighbour = -2,
    kSpreadBlocked = -1,
};

// The grids the walk reads and updates.
struct CrowdSpreadGrids {
    const AdvectionDomain* domain = nullptr;
    const uint8_t* cellType = nullptr;
    Particle* particles = nullptr;
    const int32_t* codes = nullptr;
    uint32_t* counts = nullptr;
    uint32_t* blocks = nullptr;
    uint8_t* marks = nullptr;
    // A nudge: a quarter cell.
    float step = 0.0f;
};

// A particle of a cell full at the start, with its decision on the starting
// counts.
struct SpreadCandidate {
    int32_t index = 0;
    int32_t cell = 0;
    int32_t decision = kSpreadNotFull;
};

// The particles of the cells not full at the start, by cell: cell c's are
// particles[firstOfCell[c], firstOfCell[c + 1]) in any order.
struct QuietCellParticles {
    const int32_t* firstOfCell = nullptr;
    const int32_t* particles = nullptr;
};

// Scratch of the walk over candidates, left so that it serves the next walk
// without clearing: a byte of changes per cell and a bit per particle, all
// 0 between walks.
struct CandidateWalkScratch {
    std::vector<uint8_t> changes;
    std::vector<uint64_t> waiting;
    std::vector<int32_t> movedCells;
};

struct SpreadTally {
    // Particles whose cell's block the walk tested, and those it moved.
    int64_t looks = 0;
    int64_t moves = 0;
    // Particles that decided on counts a move had changed.
    int64_t decidedAgain = 0;
};

// The decision of particle `index`, in cell `own`, on the grids' current
// counts (only read).
int32_t DecideSpread(const CrowdSpreadGrids& grids, int32_t index, int32_t own);

// The walk over particles [begin, end).
void WalkEveryParticle(const CrowdSpreadGrids& grids, int64_t begin, int64_t end,
                       SpreadTally& tally);

// The walk over the candidates, in list order, with the particles of quiet
// cells whose count a move changed.
void WalkCandidates(const CrowdSpreadGrids& grids, const std::vector<SpreadCandidate>& candidates,
                    const QuietCellParticles& quiet, int64_t particleCount,
                    CandidateWalkScratch& scratch, SpreadTally& tally);

}  // namespace df
