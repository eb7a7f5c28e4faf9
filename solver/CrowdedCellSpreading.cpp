#include "solver/CrowdedCellSpreading.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "solver/CellTypes.h"
#include "solver/CrowdCorrection.h"
#include "solver/PoolBlocks.h"
#include "solver/StageLap.h"

namespace df {

namespace {

// A block of cells in one word: the particles of its cells that are not
// solid times 32, plus how many such cells it has. A block holds at most 27
// cells of at most 65535 particles each, so sums of these words never carry
// from the cells into the particles and never overflow, and a word changes
// by kOneParticle when one of its cells gains or loses a particle.
constexpr uint32_t kBlockCellBits = 5;
constexpr uint32_t kOneParticle = 1u << kBlockCellBits;

uint32_t CellWord(const uint32_t* counts, const uint8_t* cellType, int64_t cell) {
    return cellType[cell] == kSolidCell ? 0u : counts[cell] * kOneParticle + 1u;
}

// The spreading's crowding test (CrowdedCell of the cell's count and of
// BlockParticleCount, the block's mean) without the mean. The mean's float
// sum of at most 27 integers below 65536 is exact in every partial sum, so
// the mean is the block's particles over its cells, rounded once. The
// reference is a whole number, so the quotient exceeds it exactly when the
// particles exceed reference x cells: then it does so by at least 1/27,
// far more than the rounding, and otherwise the rounded quotient stays at
// or below the reference, which is a float.
constexpr uint32_t kReference = uint32_t(kCrowdReference);
static_assert(float(kReference) == kCrowdReference);

bool Crowded(uint32_t count, uint32_t word) {
    const uint32_t cells = word & (kOneParticle - 1u);
    return count > kReference && (word >> kBlockCellBits) > kReference * cells;
}

// A slice's words summed along x and then y, into plane (nx x ny).
void FindColumnPlane(const GridShape& grid, const uint32_t* counts, const uint8_t* cellType,
                     int32_t k, uint32_t* rowPlane, uint32_t* plane) {
    const int32_t nx = grid.nx;
    for (int32_t j = 0; j < grid.ny; ++j) {
        const int64_t first = grid.Cell(0, j, k);
        uint32_t* row = rowPlane + int64_t(j) * nx;
        for (int32_t i = 0; i < nx; ++i) {
            uint32_t word = CellWord(counts, cellType, first + i);
            if (i > 0) {
                word += CellWord(counts, cellType, first + i - 1);
            }
            if (i + 1 < nx) {
                word += CellWord(counts, cellType, first + i + 1);
            }
            row[i] = word;
        }
    }
    for (int32_t j = 0; j < grid.ny; ++j) {
        const uint32_t* row = rowPlane + int64_t(j) * nx;
        const uint32_t* below = j > 0 ? row - nx : nullptr;
        const uint32_t* above = j + 1 < grid.ny ? row + nx : nullptr;
        uint32_t* out = plane + int64_t(j) * nx;
        for (int32_t i = 0; i < nx; ++i) {
            out[i] =
                row[i] + (below != nullptr ? below[i] : 0u) + (above != nullptr ? above[i] : 0u);
        }
    }
}

// The block word and the full bit of every cell. Each run of slices on the
// pool keeps the column sums (along x and y) of three slices in a ring of
// planes, so the grid is read once and the words written once; a run
// starts with the planes of the slice before it and its first, so runs are
// a few per thread, not single slices. The words are sums of integers that
// never carry, so neither their order nor the split matters.
void FindBlocks(ThreadPool& pool, const GridShape& grid, const uint32_t* counts,
                const uint8_t* cellType, CrowdSpreadScratch& scratch) {
    const size_t cellCount = size_t(grid.nx) * size_t(grid.ny) * size_t(grid.nz);
    scratch.blocks.resize(cellCount);
    uint32_t* blocks = scratch.blocks.data();
    const int64_t planeSize = int64_t(grid.nx) * grid.ny;
    const int32_t groups = std::min(grid.nz, 2 * pool.Participants());
    const int32_t slicesPerGroup = (grid.nz + groups - 1) / groups;
    ForEachBlockRange(pool, groups, [&](int32_t firstGroup, int32_t endGroup) {
        const int32_t firstSlice = firstGroup * slicesPerGroup;
        const int32_t endSlice = std::min(grid.nz, endGroup * slicesPerGroup);
        std::vector<uint32_t> planes(size_t(4 * planeSize));
        uint32_t* rowPlane = planes.data() + 3 * planeSize;
        auto ring = [&](int32_t k) { return planes.data() + ((k + 3) % 3) * planeSize; };
        for (int32_t k = std::max(firstSlice - 1, 0); k < std::min(firstSlice + 1, grid.nz); ++k) {
            FindColumnPlane(grid, counts, cellType, k, rowPlane, ring(k));
        }
        for (int32_t k = firstSlice; k < endSlice; ++k) {
            if (k + 1 < grid.nz) {
                FindColumnPlane(grid, counts, cellType, k + 1, rowPlane, ring(k + 1));
            }
            const uint32_t* here = ring(k);
            const uint32_t* below = k > 0 ? ring(k - 1) : nullptr;
            const uint32_t* above = k + 1 < grid.nz ? ring(k + 1) : nullptr;
            const int64_t first = int64_t(k) * planeSize;
            for (int64_t n = 0; n < planeSize; ++n) {
                blocks[first + n] = here[n] + (below != nullptr ? below[n] : 0u) +
                                    (above != nullptr ? above[n] : 0u);
            }
        }
    });
    // Whole words per task, so that no two share one.
    const int64_t words = int64_t((cellCount + 63) / 64);
    scratch.full.resize(size_t(words));
    uint64_t* full = scratch.full.data();
    auto markFull = [&](int32_t begin, int32_t end) {
        for (int64_t word = begin; word < end; ++word) {
            const int64_t first = word * 64;
            const int32_t cellsHere = int32_t(std::min<int64_t>(64, int64_t(cellCount) - first));
            uint64_t bits = 0;
            for (int32_t b = 0; b < cellsHere; ++b) {
                bits |= uint64_t(counts[first + b] > kReference ? 1 : 0) << b;
            }
            full[word] = bits;
        }
    };
    pool.ParallelFor(int32_t(words), markFull);
}

bool IsFull(const uint64_t* full, int32_t cell) {
    return (full[cell >> 6] >> (cell & 63) & 1u) != 0;
}

void SetFull(uint64_t* full, size_t cell, bool value) {
    const uint64_t bit = uint64_t(1) << (cell & 63);
    full[cell >> 6] = value ? full[cell >> 6] | bit : full[cell >> 6] & ~bit;
}

// visit(cell) for every cell inside the grid of the box around (ci, cj, ck)
// that reaches `reach` cells along each axis (0 or 1).
template <class Visit>
void ForEachCellOfBox(const GridShape& grid, int32_t ci, int32_t cj, int32_t ck, FloorCell reach,
                      Visit&& visit) {
    for (int32_t k = std::max(ck - reach.k, 0); k <= std::min(ck + reach.k, grid.nz - 1); ++k) {
        for (int32_t j = std::max(cj - reach.j, 0); j <= std::min(cj + reach.j, grid.ny - 1); ++j) {
            for (int32_t i = std::max(ci - reach.i, 0); i <= std::min(ci + reach.i, grid.nx - 1);
                 ++i) {
                visit(size_t(grid.Cell(i, j, k)));
            }
        }
    }
}

// visit(cell) for every cell of the 3 x 3 x 3 block around (ci, cj, ck)
// that lies inside the grid.
template <class Visit>
void ForEachCellAround(const GridShape& grid, int32_t ci, int32_t cj, int32_t ck, Visit&& visit) {
    ForEachCellOfBox(grid, ci, cj, ck, FloorCell{1, 1, 1}, visit);
}

// A particle's move from cell (i, j, k) to its neighbour one step along
// `step` takes one particle from the blocks around the source and gives one
// to the blocks around the target. Two thirds of those blocks lie around
// both and keep their words, so only the layer of blocks beyond the source
// (opposite the step) loses one and the layer beyond the target gains one:
// 18 words written instead of 54.
void MoveParticleBetweenBlocks(const GridShape& grid, int32_t i, int32_t j, int32_t k,
                               FloorCell step, uint32_t* blocks) {
    // Across the step a layer reaches one cell each way; along it, none.
    const FloorCell across{1 - std::abs(step.i), 1 - std::abs(step.j), 1 - std::abs(step.k)};
    ForEachCellOfBox(grid, i - step.i, j - step.j, k - step.k, across,
                     [&](size_t cell) { blocks[cell] -= kOneParticle; });
    ForEachCellOfBox(grid, i + 2 * step.i, j + 2 * step.j, k + 2 * step.k, across,
                     [&](size_t cell) { blocks[cell] += kOneParticle; });
}

}  // namespace

// A cell is crowded only while it holds more particles than the reference,
// and its count changes only by the moves, so the walk tests the block of
// a particle's cell only while the cell holds that many: a bit per cell
// says so, a thirty-second of the memory of the counts the walk would
// otherwise read for every particle. The block words follow every move, so
// a test reads two words instead of the 27 cells of a block.
SpreadTally SpreadCrowdedCells(ThreadPool& pool, const AdvectionDomain& domain,
                               const uint8_t* cellType, std::vector<Particle>& particles,
                               ParticleCells& cells, CrowdSpreadScratch& scratch,
                               SpreadPartTimes* times) {
    const GridShape& grid = domain.grid;
    SpreadPartTimes untimed;
    SpreadPartTimes& parts = times != nullptr ? *times : untimed;
    StageLap lap;
    const int64_t cellCount = int64_t(grid.nx) * grid.ny * grid.nz;
    CountParticleCells(pool, cellCount, cells);
    lap.AddTo(parts.counting);
    uint32_t* counts = cells.clampedCounts.data();
    FindBlocks(pool, grid, counts, cellType, scratch);
    lap.AddTo(parts.blocks);
    uint32_t* blocks = scratch.blocks.data();
    uint64_t* full = scratch.full.data();
    const int32_t* codes = cells.codes.data();
    const float step = 0.25f * grid.dx;

    SpreadTally tally;
    for (size_t index = 0; index < particles.size(); ++index) {
        const int32_t own = ClampedCellOf(codes[index]);
        if (own < 0 || !IsFull(full, own)) {
            continue;
        }
        ++tally.looks;
        if (!Crowded(counts[own], blocks[own])) {
            continue;
        }
        // 32-bit divisions: a cell index fits an int, and 64-bit ones cost
        // several times as much.
        const uint32_t rowIndex = uint32_t(own) / uint32_t(grid.nx);
        const int32_t i = int32_t(uint32_t(own) - rowIndex * uint32_t(grid.nx));
        const int32_t j = int32_t(rowIndex % uint32_t(grid.ny));
        const int32_t k = int32_t(rowIndex / uint32_t(grid.ny));
        const int32_t chosen = EmptierNeighbour(
            grid, [&](int64_t cell) { return counts[size_t(cell)]; }, cellType, i, j, k,
            counts[own]);
        if (chosen < 0) {
            continue;
        }
        Particle& particle = particles[index];
        const FloorCell direction = SpreadDirection(chosen);
        const Vec3 q = ClampIntoClosedSides(
            domain, particle.position + Vec3(float(direction.i) * step, float(direction.j) * step,
                                             float(direction.k) * step));
        if (OutsideOpenSide(domain, q) || BlockedPoint(domain, cellType, q, false, true)) {
            continue;
        }
        particle.position = q;
        ++tally.moves;
        // The source holds at least two particles more than the target, so
        // its count never wraps; the target is never solid.
        // The block words count the particles of cells that are not solid,
        // so the source's particle leaves them only if its cell is open, and
        // the target's count (never solid) stops at kMaxCellCount.
        --counts[own];
        SetFull(full, size_t(own), counts[own] > kReference);
        const bool leavesBlocks = cellType[own] != kSolidCell;
        const size_t target = size_t(grid.Cell(i + direction.i, j + direction.j, k + direction.k));
        const bool joinsBlocks = counts[target] < kMaxCellCount;
        if (joinsBlocks) {
            ++counts[target];
            SetFull(full, target, counts[target] > kReference);
        }
        if (leavesBlocks && joinsBlocks) {
            MoveParticleBetweenBlocks(grid, i, j, k, direction, blocks);
        } else if (leavesBlocks) {
            ForEachCellAround(grid, i, j, k, [&](size_t cell) { blocks[cell] -= kOneParticle; });
        } else if (joinsBlocks) {
            ForEachCellAround(grid, i + direction.i, j + direction.j, k + direction.k,
                              [&](size_t cell) { blocks[cell] += kOneParticle; });
        }
    }
    lap.AddTo(parts.walk);
    return tally;
}

}  // namespace df
