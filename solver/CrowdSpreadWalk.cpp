#include "solver/CrowdSpreadWalk.h"

#include <algorithm>
#include <bit>

#include "solver/CellTypes.h"
#include "solver/ParticleCellCounts.h"

namespace df {

namespace {

// The spreading's crowding test (CrowdedCell of the cell's count and of
// BlockParticleCount, the block's mean) without the mean. The mean's float
// sum of at most 27 integers below 65536 is exact in every partial sum, so
// the mean is the block's particles over its cells, rounded once. The
// reference is a whole number, so the quotient exceeds it exactly when the
// particles exceed reference x cells: then it does so by at least 1/27,
// far more than the rounding, and otherwise the rounded quotient stays at
// or below the reference, which is a float.
bool Crowded(uint32_t count, uint32_t word) {
    const uint32_t cells = word & (kOneSpreadParticle - 1u);
    return count > kSpreadReference && (word >> kSpreadBlockCellBits) > kSpreadReference * cells;
}

// The cell's (i, j, k) by 32-bit divisions: a cell index fits an int, and
// 64-bit ones cost several times as much.
FloorCell CellOf(const GridShape& grid, int32_t cell) {
    const uint32_t rowIndex = uint32_t(cell) / uint32_t(grid.nx);
    return {int32_t(uint32_t(cell) - rowIndex * uint32_t(grid.nx)),
            int32_t(rowIndex % uint32_t(grid.ny)), int32_t(rowIndex / uint32_t(grid.ny))};
}

Vec3 NudgedPoint(const CrowdSpreadGrids& grids, int32_t index, int32_t direction) {
    const FloorCell d = SpreadDirection(direction);
    const float step = grids.step;
    return ClampIntoClosedSides(*grids.domain,
                                grids.particles[index].position +
                                    Vec3(float(d.i) * step, float(d.j) * step, float(d.k) * step));
}

// visit(cell) for every cell of the 3 x 3 x 3 block around c that lies
// inside the grid.
template <class Visit>
void ForEachCellAround(const GridShape& grid, const FloorCell& c, Visit&& visit) {
    for (int32_t k = std::max(c.k - 1, 0); k <= std::min(c.k + 1, grid.nz - 1); ++k) {
        for (int32_t j = std::max(c.j - 1, 0); j <= std::min(c.j + 1, grid.ny - 1); ++j) {
            for (int32_t i = std::max(c.i - 1, 0); i <= std::min(c.i + 1, grid.nx - 1); ++i) {
                visit(size_t(grid.Cell(i, j, k)));
            }
        }
    }
}

uint8_t MarksFor(uint8_t marks, uint32_t count) {
    return uint8_t((marks & kFullAtStart) | (count > kSpreadReference ? kFullCell : 0));
}

// Moves particle `index` out of cell `own` in `direction` and updates the
// counts, marks and block words. changed(cell, countChanged) is called for
// every cell whose block holds a count that changed, with whether it is
// the cell's own.
template <class Changed>
void Move(const CrowdSpreadGrids& grids, int32_t index, int32_t own, int32_t direction,
          Changed&& changed) {
    const GridShape& grid = grids.domain->grid;
    grids.particles[index].position = NudgedPoint(grids, index, direction);
    uint32_t* counts = grids.counts;
    uint32_t* blocks = grids.blocks;
    uint8_t* marks = grids.marks;
    // The source holds at least two particles more than the target, so its
    // count never wraps; the target is never solid.
    --counts[own];
    marks[own] = MarksFor(marks[own], counts[own]);
    const FloorCell from = CellOf(grid, own);
    const bool ownCounts = grids.cellType[own] != kSolidCell;
    ForEachCellAround(grid, from, [&](size_t cell) {
        if (ownCounts) {
            blocks[cell] -= kOneSpreadParticle;
        }
        changed(cell, false);
    });
    changed(size_t(own), true);
    const FloorCell d = SpreadDirection(direction);
    const FloorCell to{from.i + d.i, from.j + d.j, from.k + d.k};
    const size_t target = size_t(grid.Cell(to.i, to.j, to.k));
    if (counts[target] >= kMaxCellCount) {
        return;
    }
    ++counts[target];
    marks[target] = MarksFor(marks[target], counts[target]);
    ForEachCellAround(grid, to, [&](size_t cell) {
        blocks[cell] += kOneSpreadParticle;
        changed(cell, false);
    });
    changed(target, true);
}

}  // namespace

int32_t DecideSpread(const CrowdSpreadGrids& grids, int32_t index, int32_t own) {
    const uint32_t* counts = grids.counts;
    if (counts[own] <= kSpreadReference) {
        return kSpreadNotFull;
    }
    if (!Crowded(counts[own], grids.blocks[own])) {
        return kSpreadNotCrowded;
    }
    const GridShape& grid = grids.domain->grid;
    const FloorCell c = CellOf(grid, own);
    const int32_t chosen = EmptierNeighbour(
        grid, [&](int64_t cell) { return counts[size_t(cell)]; }, grids.cellType, c.i, c.j, c.k,
        counts[own]);
    if (chosen < 0) {
        return kSpreadNoEmptierNeighbour;
    }
    const Vec3 q = NudgedPoint(grids, index, chosen);
    if (OutsideOpenSide(*grids.domain, q) ||
        BlockedPoint(*grids.domain, grids.cellType, q, false, true)) {
        return kSpreadBlocked;
    }
    return chosen;
}

// A cell is crowded only while it holds more particles than the reference,
// and its count changes only by the moves, so the walk tests the block of a
// particle's cell only while the cell holds that many: a byte per cell says
// so, a quarter of the memory of the counts the walk would otherwise read
// for every particle. The block words follow every move, so a test reads two
// words instead of the 27 cells of a block.
void WalkEveryParticle(const CrowdSpreadGrids& grids, int64_t begin, int64_t end,
                       SpreadTally& tally) {
    for (int64_t index = begin; index < end; ++index) {
        const int32_t own = ClampedCellOf(grids.codes[index]);
        if (own < 0 || (grids.marks[own] & kFullCell) == 0) {
            continue;
        }
        ++tally.looks;
        const int32_t decision = DecideSpread(grids, int32_t(index), own);
        if (decision < 0) {
            continue;
        }
        ++tally.moves;
        Move(grids, int32_t(index), own, decision, [](size_t, bool) {});
    }
}

// Exact: a particle's decision reads only its own position, which no other
// particle's move changes, the fixed cell types, and the counts of the 27
// cells around its cell (its own count, the block word that sums them, the
// neighbours EmptierNeighbour compares), and a move changes the counts of
// its source and target cells only. So a candidate whose block no move has
// changed decides as it decided on the starting counts. A particle of a
// quiet cell (not full at the start) whose count no move has changed finds
// it still not full, looks at nothing and does nothing; the first move that
// changes a quiet cell's count sets the bits of that cell's later particles,
// and the walk visits them in list order between the candidates.
void WalkCandidates(const CrowdSpreadGrids& grids, const std::vector<SpreadCandidate>& candidates,
                    const QuietCellParticles& quiet, int64_t particleCount,
                    CandidateWalkScratch& scratch, SpreadTally& tally) {
    const GridShape& grid = grids.domain->grid;
    const size_t cellCount = size_t(grid.nx) * size_t(grid.ny) * size_t(grid.nz);
    scratch.changes.resize(cellCount, 0);
    scratch.waiting.resize(size_t((particleCount + 63) / 64), 0);
    scratch.movedCells.clear();
    uint8_t* changes = scratch.changes.data();
    uint64_t* waiting = scratch.waiting.data();

    auto move = [&](int32_t index, int32_t own, int32_t decision) {
        ++tally.moves;
        Move(grids, index, own, decision, [&](size_t cell, bool countChanged) {
            if (!countChanged) {
                changes[cell] |= kBlockChanged;
                return;
            }
            if ((changes[cell] & kCountChanged) != 0) {
                return;
            }
            changes[cell] |= kCountChanged;
            scratch.movedCells.push_back(int32_t(cell));
            if ((grids.marks[cell] & kFullAtStart) != 0) {
                return;
            }
            for (int32_t slot = quiet.firstOfCell[cell]; slot < quiet.firstOfCell[cell + 1];
                 ++slot) {
                const int32_t later = quiet.particles[slot];
                if (later > index) {
                    waiting[later >> 6] |= uint64_t(1) << (later & 63);
                }
            }
        });
    };
    // The waiting particles below `end`, in list order. A visit sets bits
    // only after its own, so the words wholly below `end` that hold none
    // stay empty: the next call starts at the word of `end`.
    int64_t word = 0;
    auto visitWaiting = [&](int64_t end) {
        while (word * 64 < end) {
            const uint64_t bits = waiting[word];
            if (bits == 0) {
                if ((word + 1) * 64 > end) {
                    return;
                }
                ++word;
                continue;
            }
            const int64_t index = word * 64 + std::countr_zero(bits);
            if (index >= end) {
                return;
            }
            waiting[word] = bits & (bits - 1);
            const int32_t own = ClampedCellOf(grids.codes[index]);
            ++tally.decidedAgain;
            const int32_t decision = DecideSpread(grids, int32_t(index), own);
            if (decision == kSpreadNotFull) {
                continue;
            }
            ++tally.looks;
            if (decision >= 0) {
                move(int32_t(index), own, decision);
            }
        }
    };

    for (const SpreadCandidate& candidate : candidates) {
        visitWaiting(candidate.index);
        const int32_t own = candidate.cell;
        int32_t decision = candidate.decision;
        if ((changes[own] & kBlockChanged) != 0) {
            ++tally.decidedAgain;
            decision = DecideSpread(grids, candidate.index, own);
        }
        if (decision == kSpreadNotFull) {
            continue;
        }
        ++tally.looks;
        if (decision >= 0) {
            move(candidate.index, own, decision);
        }
    }
    visitWaiting(particleCount);

    for (const int32_t cell : scratch.movedCells) {
        ForEachCellAround(grid, CellOf(grid, cell), [&](size_t around) { changes[around] = 0; });
    }
}

}  // namespace df
