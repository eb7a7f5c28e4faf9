#pragma once

// Closed domain walls are free-slip: liquid does not flow into a wall (the
// faces across it follow SolidFaces.h), and the tangential faces inside the
// wall's layer of solid cells carry the velocity of the faces one layer
// inward, so liquid beside a wall samples its own velocity there instead of a
// standing wall and falls and slides with the bulk. The CPU stages and the
// device kernels include this one definition.

#include <cstdint>

#include "solver/Vec3.h"

namespace df {

// The grid and its closed sides, as the face rules need them.
struct ClosedWalls {
    int32_t nx = 1;
    int32_t ny = 1;
    int32_t nz = 1;
    bool closedX = false;
    bool closedY = false;
    bool closedBottom = false;
    bool closedTop = false;
};

namespace wall_detail {

// Moves a cell index on an axis of n cells out of the wall layers of its
// closed sides; false when no cell between the walls is left.
DF_HOST_DEVICE inline bool InsideWallLayers(int32_t& index, int32_t n, bool closedLow,
                                            bool closedHigh) {
    const int32_t lowest = closedLow ? 1 : 0;
    const int32_t highest = closedHigh ? n - 2 : n - 1;
    if (lowest > highest) {
        return false;
    }
    index = index < lowest ? lowest : (index > highest ? highest : index);
    return true;
}

}  // namespace wall_detail

// For the face (i, j, k) of `axis` (0: u, 1: v, 2: w): when it lies inside
// the layer of wall cells of a closed side across its own axis, (i, j, k)
// becomes the face whose value it takes (one layer inward on each such axis,
// diagonally in a corner) and the answer is true. Its coordinate along its
// own axis never changes: the faces at and next to a wall across that axis are
// normal to it and stay zero. False, with (i, j, k) unchanged, for every other
// face, and for a face whose walls leave no cell between them.
DF_HOST_DEVICE inline bool WallLayerSource(const ClosedWalls& walls, int32_t axis, int32_t& i,
                                           int32_t& j, int32_t& k) {
    int32_t si = i, sj = j, sk = k;
    bool fine = true;
    if (axis != 0) {
        fine = fine && wall_detail::InsideWallLayers(si, walls.nx, walls.closedX, walls.closedX);
    }
    if (axis != 1) {
        fine = fine && wall_detail::InsideWallLayers(sj, walls.ny, walls.closedY, walls.closedY);
    }
    if (axis != 2) {
        fine = fine &&
               wall_detail::InsideWallLayers(sk, walls.nz, walls.closedBottom, walls.closedTop);
    }
    if (!fine || (si == i && sj == j && sk == k)) {
        return false;
    }
    i = si;
    j = sj;
    k = sk;
    return true;
}

}  // namespace df
