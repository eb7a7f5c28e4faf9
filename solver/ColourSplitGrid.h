#pragma once

// The red-black sweeps' own layout of the cells: red cells (i + j + k even)
// and black cells each packed along their rows, so that a half-sweep streams
// contiguous memory. Cell (i, j, k) sits at position i / 2 of its row in its
// colour's arrays whichever colour it has, which puts its y and z neighbours
// (of the other colour) at the same position of the neighbouring rows and its
// x neighbours at the positions (i - 1) / 2 and (i + 1) / 2, rounded down.
//
// The layout covers a box of rows (y by z) with a ring of one cell on every
// side, so the neighbours of the box's inner cells are always stored and
// cells outside the grid hold 0 (they add +0 to a neighbour sum, as an absent
// neighbour does).

#include <cstdint>

namespace df {

struct ColourSplitGrid {
    int32_t nx = 1;
    // The grid row and slice of the ring's first row and slice.
    int32_t jBase = 0;
    int32_t kBase = 0;
    // Rows per slice and slices of the box, ring included.
    int32_t rows = 1;
    int32_t slices = 1;
    // Positions per row: cells -1 .. nx of the row, halved, and a slack of
    // four zeros, so that the sweeps may run whole vectors of four cells
    // past a row's last cell without reaching into the next row.
    int32_t rowLength = 6;

    // The box of rows [jFirst, jEnd) x [kFirst, kEnd) and its ring.
    static ColourSplitGrid AroundRows(int32_t nx, int32_t jFirst, int32_t jEnd, int32_t kFirst,
                                      int32_t kEnd) {
        ColourSplitGrid grid;
        grid.nx = nx;
        grid.jBase = jFirst - 1;
        grid.kBase = kFirst - 1;
        grid.rows = jEnd - jFirst + 2;
        grid.slices = kEnd - kFirst + 2;
        grid.rowLength = nx / 2 + 6;
        return grid;
    }

    // Positions in each colour's array.
    int64_t Size() const { return int64_t(rowLength) * rows * slices; }

    static int32_t Colour(int32_t i, int32_t j, int32_t k) { return (i + j + k) & 1; }

    // The first position of row (j, k); position m + 1 holds cell i with
    // i / 2 = m (rounded down), so cell -1 is at 0.
    int64_t RowStart(int32_t j, int32_t k) const {
        return int64_t(rowLength) * ((j - jBase) + int64_t(rows) * (k - kBase));
    }

    int64_t Slot(int32_t i, int32_t j, int32_t k) const { return RowStart(j, k) + (i >> 1) + 1; }

    // The cell i held at position `slot` of row (j, k) in colour `colour`'s
    // arrays (it may lie outside the grid).
    static int32_t CellAt(int32_t slot, int32_t colour, int32_t j, int32_t k) {
        return 2 * (slot - 1) + ((colour + j + k) & 1);
    }
};

}  // namespace df
