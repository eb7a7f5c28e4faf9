#pragma once

// Grid passes split by row: a row is one line of cells or faces along x, row
// r = j + rowsPerSlice k. Passes in which every item is written by its own
// row only give the same bits however the rows are split, and rows give the
// pool enough items even for grids of fewer than 64 z-slices, which the
// pool's chunk rule would run on one thread if split by slice.

#include <cstdint>

#include "solver/ThreadPool.h"

namespace df {

// body(firstRow, endRow) over rows [0, rowsPerSlice x slices) on the pool.
template <class Body>
void ForEachRowRange(ThreadPool& pool, int32_t rowsPerSlice, int32_t slices, Body&& body) {
    pool.ParallelFor(rowsPerSlice * slices, body);
}

// rowBody(j, k) for every row, split over the pool.
template <class RowBody>
void ForEachRow(ThreadPool& pool, int32_t rowsPerSlice, int32_t slices, RowBody&& rowBody) {
    ForEachRowRange(pool, rowsPerSlice, slices, [&](int32_t firstRow, int32_t endRow) {
        for (int32_t r = firstRow; r < endRow; ++r) {
            rowBody(r % rowsPerSlice, r / rowsPerSlice);
        }
    });
}

}  // namespace df
