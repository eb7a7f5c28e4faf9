#pragma once

// BlockParticleCount for the cells of one grid row at a time: the nine cells
// of each column of the 3 x 3 x 3 blocks (same x, the three rows and slices
// around) are summed once per column and shared by the three blocks that
// hold it, in integers. A float sum of integer counts is exact while every
// partial sum stays below 2^24, so its order does not matter and the integer
// total, turned into a float, has the same bits; a block beyond that takes
// the cell-by-cell sum.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "solver/CellTypes.h"
#include "solver/CrowdCorrection.h"

namespace df {

class CrowdBlockRow {
public:
    CrowdBlockRow(const uint32_t* counts, const uint8_t* cellType, int32_t nx, int32_t ny,
                  int32_t nz)
        : counts_(counts), cellType_(cellType), nx_(nx), ny_(ny), nz_(nz) {}

    // Prepares the blocks of cells [iBegin, iEnd) of row (j, k).
    void Load(int32_t j, int32_t k, int32_t iBegin, int32_t iEnd) {
        j_ = j;
        k_ = k;
        first_ = iBegin - 1;
        const int32_t columns = iEnd - iBegin + 2;
        sums_.assign(size_t(columns), 0);
        cells_.assign(size_t(columns), 0);
        // Columns inside the grid only; the others stay empty.
        const int32_t columnBegin = std::max(0, -first_);
        const int32_t columnEnd = std::min(columns, nx_ - first_);
        for (int32_t c = k - 1; c <= k + 1; ++c) {
            for (int32_t b = j - 1; b <= j + 1; ++b) {
                if (b < 0 || c < 0 || b >= ny_ || c >= nz_) {
                    continue;
                }
                const int64_t cellBefore = int64_t(nx_) * (int64_t(b) + int64_t(ny_) * c) + first_;
                AddOpenCells(counts_ + cellBefore, cellType_ + cellBefore, sums_.data(),
                             cells_.data(), columnBegin, columnEnd);
            }
        }
    }

    // BlockParticleCount of cell (i, j, k), i inside the loaded cells.
    float Mean(int32_t i) const {
        const size_t column = size_t(i - first_);
        const int64_t sum = int64_t(sums_[column - 1]) + sums_[column] + sums_[column + 1];
        const int32_t cells = int32_t(cells_[column - 1] + cells_[column] + cells_[column + 1]);
        if (sum >= kExactFloatIntegers) {
            return BlockParticleCount(counts_, cellType_, nx_, ny_, nz_, i, j_, k_);
        }
        return cells > 0 ? float(sum) / float(cells) : 0.0f;
    }

private:
    // Adds the counts and the number of the cells that are not solid of
    // columns [begin, end) of one row. Without branches and through
    // unaliased pointers, so that the loop runs on vectors.
    static void AddOpenCells(const uint32_t* __restrict counts, const uint8_t* __restrict types,
                             uint32_t* __restrict sums, uint32_t* __restrict cells, int32_t begin,
                             int32_t end) {
        for (int32_t column = begin; column < end; ++column) {
            const uint32_t open = types[column] != kSolidCell ? 1u : 0u;
            sums[column] += counts[column] & (0u - open);
            cells[column] += open;
        }
    }

    static constexpr int64_t kExactFloatIntegers = int64_t(1) << 24;
    const uint32_t* counts_;
    const uint8_t* cellType_;
    int32_t nx_, ny_, nz_;
    int32_t j_ = 0, k_ = 0, first_ = 0;
    // Sums of distinct cells' counts: at most the particle count, which
    // fits 32 bits.
    std::vector<uint32_t> sums_;
    std::vector<uint32_t> cells_;
};

}  // namespace df
