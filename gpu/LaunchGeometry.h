#pragma once

// Launch geometry shared by every host launcher of the GPU backend. All
// launches go to the backend's stream with no dynamic shared memory.

#include <cstdint>

#include "platform/cuda/CudaCompat.h"

namespace df {

// One thread per item (particles, whitewater, or cells and faces as flat arrays).
inline constexpr unsigned int kItemBlockSize = 256;

inline dim3 ItemBlock() {
    return dim3(kItemBlockSize);
}

// An empty list gives an empty grid, which the runtime refuses: the launch
// is then skipped, as a launch of nothing should be.
inline dim3 ItemGrid(uint64_t items) {
    return dim3(unsigned((items + kItemBlockSize - 1) / kItemBlockSize));
}

// Cells, faces and nodes in (8, 8, 4) blocks; a pressure tile is one such block.
inline dim3 GridBlock() {
    return dim3(8, 8, 4);
}

inline dim3 CellGrid(int32_t nx, int32_t ny, int32_t nz) {
    return dim3(unsigned((nx + 7) / 8), unsigned((ny + 7) / 8), unsigned((nz + 3) / 4));
}

// Faces and nodes reach one past the last cell on every axis.
inline dim3 FaceNodeGrid(int32_t nx, int32_t ny, int32_t nz) {
    return dim3(unsigned((nx + 8) / 8), unsigned((ny + 8) / 8), unsigned((nz + 4) / 4));
}

// Tiles of 8 x 8 x 4 cells covering the grid.
inline int32_t TileCount(int32_t nx, int32_t ny, int32_t nz) {
    const dim3 tiles = CellGrid(nx, ny, nz);
    return int32_t(tiles.x * tiles.y * tiles.z);
}

// One block per pressure tile; blocks beyond the active count do nothing.
inline dim3 TileGrid(int32_t tileCount) {
    return dim3(unsigned(tileCount));
}

// One thread per half-resolution sample of a horizontal slice pair.
inline dim3 OceanSpawnBlock() {
    return dim3(16, 16, 1);
}

inline dim3 OceanSpawnGrid(int32_t nx, int32_t ny) {
    return dim3(unsigned((2 * nx + 15) / 16), unsigned((2 * ny + 15) / 16), 1);
}

}  // namespace df
