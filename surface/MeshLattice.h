#pragma once

// The level-set lattice of the CPU mesher: the solver grid's nodes,
// (nx + 1) x (ny + 1) x (nz + 1) of them, node (i, j, k) at origin + (i, j, k) dx.
// Row flags hold one byte per cell row (j, k), 0 <= j < ny, 0 <= k < nz.

#include <cstdint>

#include "solver/GridLookup.h"

namespace df {

// The grid shape of the solver, with the node and cell-row arithmetic of the lattice.
struct MeshLattice : GridShape {
    int64_t NodeCount() const { return int64_t(nx + 1) * (ny + 1) * (nz + 1); }
    int64_t NodeIndex(int32_t i, int32_t j, int32_t k) const {
        return int64_t(i) + int64_t(nx + 1) * (int64_t(j) + int64_t(ny + 1) * int64_t(k));
    }
    Vec3 NodePosition(int32_t i, int32_t j, int32_t k) const {
        return {origin.x + float(i) * dx, origin.y + float(j) * dx, origin.z + float(k) * dx};
    }
    int64_t RowCount() const { return int64_t(ny) * nz; }
    int64_t RowIndex(int32_t j, int32_t k) const { return int64_t(j) + int64_t(ny) * k; }
};

}  // namespace df
