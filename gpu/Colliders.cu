// Collider voxelisation kernels. Their c_tune receives every tuning upload.

#include "gpu/Colliders.h"

#include <cstring>
#include <limits>

#include "gpu/DeviceArrays.h"
#include "gpu/GpuBackend.h"
#include "gpu/GridThreads.h"
#include "gpu/LaunchGeometry.h"
#include "gpu/TuningConstant.h"
#include "gpu/TuningModules.h"
#include "solver/CellTypes.h"
#include "solver/ClosestPoint.h"

namespace df {

namespace {

__constant__ float c_tune[kTuningValueCount] = DF_TUNING_DEFAULTS;

constexpr float kNoCollider = 1000000.0f;
constexpr uint32_t kSaturatedRow = 0xFFFFFFFFu;

struct CellRange {
    int32_t i0, i1, j0, j1, k0, k1;  // inclusive; empty when a start exceeds its end
};

// A coordinate in cells, held inside [-1, n] before it becomes an integer,
// so no corner (huge or not a number) converts out of range.
__device__ inline int32_t CellOf(float coordinate, float origin, float inverseDx, int32_t n) {
    float cells = std::floor((coordinate - origin) * inverseDx);
    cells = cells > -1.0f ? cells : -1.0f;  // also catches not-a-number
    cells = cells < float(n) ? cells : float(n);
    return int32_t(cells);
}

// The cells whose centres may lie within `reach` of the triangle: its box
// grown by the reach, in cells, clamped into the grid.
__device__ inline CellRange RangeOf(const ColliderTri& t, int32_t nx, int32_t ny, int32_t nz,
                                    float inverseDx, float ox, float oy, float oz, float reach) {
    auto lowest = [](float a, float b, float c) {
        return a < b ? (a < c ? a : c) : (b < c ? b : c);
    };
    auto highest = [](float a, float b, float c) {
        return a > b ? (a > c ? a : c) : (b > c ? b : c);
    };
    CellRange r;
    r.i0 = CellOf(lowest(t.a.x, t.b.x, t.c.x) - reach, ox, inverseDx, nx);
    r.i1 = CellOf(highest(t.a.x, t.b.x, t.c.x) + reach, ox, inverseDx, nx);
    r.j0 = CellOf(lowest(t.a.y, t.b.y, t.c.y) - reach, oy, inverseDx, ny);
    r.j1 = CellOf(highest(t.a.y, t.b.y, t.c.y) + reach, oy, inverseDx, ny);
    r.k0 = CellOf(lowest(t.a.z, t.b.z, t.c.z) - reach, oz, inverseDx, nz);
    r.k1 = CellOf(highest(t.a.z, t.b.z, t.c.z) + reach, oz, inverseDx, nz);
    r.i0 = r.i0 > 0 ? r.i0 : 0;
    r.j0 = r.j0 > 0 ? r.j0 : 0;
    r.k0 = r.k0 > 0 ? r.k0 : 0;
    r.i1 = r.i1 < nx - 1 ? r.i1 : nx - 1;
    r.j1 = r.j1 < ny - 1 ? r.j1 : ny - 1;
    r.k1 = r.k1 < nz - 1 ? r.k1 : nz - 1;
    return r;
}

__device__ inline Vec3 CellCentre(int32_t i, int32_t j, int32_t k, float dx, float ox, float oy,
                                  float oz) {
    return Vec3(ox + (float(i) + 0.5f) * dx, oy + (float(j) + 0.5f) * dx,
                oz + (float(k) + 0.5f) * dx);
}

// Distance from a cell centre to the triangle.
__device__ inline float CentreDistance(const ColliderTri& t, const Vec3& centre) {
    return Length(centre - ClosestPointOnTriangle(centre, t.a, t.b, t.c));
}

__device__ inline unsigned int FloatBits(float value) {
    unsigned int bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Calls visit(cell, distance) for each cell of the triangle's range whose
// centre lies within `reach` of it, z outermost, then y, then x. Counting
// and filling the lists both walk this way, so they agree on every cell.
template <class Visit>
__device__ inline void ForCellsNear(const ColliderTri& tri, int32_t nx, int32_t ny, int32_t nz,
                                    float dx, float inverseDx, float ox, float oy, float oz,
                                    float reach, Visit&& visit) {
    const CellRange r = RangeOf(tri, nx, ny, nz, inverseDx, ox, oy, oz, reach);
    for (int32_t k = r.k0; k <= r.k1; ++k) {
        for (int32_t j = r.j0; j <= r.j1; ++j) {
            for (int32_t i = r.i0; i <= r.i1; ++i) {
                const float d = CentreDistance(tri, CellCentre(i, j, k, dx, ox, oy, oz));
                if (d <= reach) {
                    visit(CellAt(i, j, k, nx, ny), d);
                }
            }
        }
    }
}

}  // namespace

__global__ void kInitDomainBounds(int nx, int ny, int nz, bool closedX, bool closedY,
                                  bool closedBottom, bool closedTop, unsigned char* flags) {
    const GridPoint p = ThreadPoint();
    if (!InsideCells(p.i, p.j, p.k, nx, ny, nz)) {
        return;
    }
    const bool wall = (closedX && (p.i == 0 || p.i == nx - 1)) ||
                      (closedY && (p.j == 0 || p.j == ny - 1)) || (closedBottom && p.k == 0) ||
                      (closedTop && p.k == nz - 1);
    flags[CellAt(p.i, p.j, p.k, nx, ny)] = wall ? kSolidCell : kAirCell;
}

__global__ void kInitFloat(unsigned long long count, float* array, float value) {
    const uint64_t n = ThreadItem();
    if (n < count) {
        array[n] = value;
    }
}

// The per-cell minimum of the distance and of the key (distance bits, then
// triangle index); counts the triangles each cell's list will hold. The
// collider velocity is left to kFinalizeColliderSolids, which takes it from
// the key: stores from several triangles here would race.
__global__ void kVoxelizeColliders(int triangleCount, const ColliderTri* triangles, int nx, int ny,
                                   int nz, float dx, float inverseDx, float ox, float oy, float oz,
                                   float reach, float, float listReach, const unsigned char*,
                                   float* distance, unsigned long long* key,
                                   unsigned int* cellCounts) {
    const uint64_t t = ThreadItem();
    if (t >= uint64_t(triangleCount)) {
        return;
    }
    ForCellsNear(triangles[t], nx, ny, nz, dx, inverseDx, ox, oy, oz, reach,
                 [&](int64_t c, float d) {
                     atomicMin(reinterpret_cast<unsigned int*>(&distance[c]), FloatBits(d));
                     atomicMin(&key[c], (static_cast<unsigned long long>(FloatBits(d)) << 32) | t);
                     if (d <= listReach && cellCounts != nullptr) {
                         atomicAdd(&cellCounts[c], 1u);
                     }
                 });
}

__global__ void kFinalizeColliderSolids(int nx, int ny, int nz, float dx, float ox, float oy,
                                        float oz, int triangleCount, const ColliderTri* triangles,
                                        const float* distance, const unsigned long long* key,
                                        unsigned char* flags, Vec3* colliderVel) {
    const GridPoint p = ThreadPoint();
    if (!InsideCells(p.i, p.j, p.k, nx, ny, nz)) {
        return;
    }
    const int64_t c = CellAt(p.i, p.j, p.k, nx, ny);
    const float d = distance[c];
    const uint32_t nearest = uint32_t(key[c] & 0xFFFFFFFFull);
    const bool valid = nearest < uint32_t(triangleCount);
    if (valid && d <= kColliderListReachCells * dx) {
        colliderVel[c] = triangles[nearest].velocity;
    }
    const bool oneSided = c_tune[kSolidMode] > 0.5f;
    const float symmetric = c_tune[kSolidSym] * dx;
    const float back = c_tune[kSolidBack] * dx;
    const float outer = oneSided ? (back > symmetric ? back : symmetric) : symmetric;
    if (!(d <= outer)) {
        return;
    }
    bool solid = d <= symmetric;
    if (oneSided && valid) {
        const ColliderTri& t = triangles[nearest];
        const Vec3 normal = Cross(t.b - t.a, t.c - t.a);
        if (Dot(normal, normal) > 1e-12f) {
            const Vec3 centre = CellCentre(p.i, p.j, p.k, dx, ox, oy, oz);
            const Vec3 closest = ClosestPointOnTriangle(centre, t.a, t.b, t.c);
            const bool inFront = Dot(centre - closest, normal) > 0.0f;
            solid = inFront ? d <= c_tune[kSolidFront] * dx : d <= back;
        }
    }
    if (solid) {
        flags[c] = kSolidCell;
    }
}

__global__ void kScanCellRows(int nx, unsigned long long rowCount, const unsigned int* cellCounts,
                              unsigned int* offsets, unsigned int* rowTotals) {
    const uint64_t row = ThreadItem();
    if (row >= rowCount) {
        return;
    }
    const uint64_t first = row * uint64_t(nx);
    uint64_t sum = 0;
    for (int32_t i = 0; i < nx; ++i) {
        offsets[first + uint64_t(i)] = uint32_t(sum);
        sum += cellCounts[first + uint64_t(i)];
    }
    rowTotals[row] = sum < kSaturatedRow ? uint32_t(sum) : kSaturatedRow;
}

__global__ void kAddCellRowOffsets(int nx, int ny, int nz, const unsigned int* rowOffsets,
                                   unsigned int* offsets, unsigned int total) {
    const GridPoint p = ThreadPoint();
    if (!InsideCells(p.i, p.j, p.k, nx, ny, nz)) {
        return;
    }
    const int64_t c = CellAt(p.i, p.j, p.k, nx, ny);
    offsets[c] += rowOffsets[int64_t(p.k) * ny + p.j];
    if (c == 0) {
        offsets[int64_t(nx) * ny * nz] = total;
    }
}

__global__ void kFillCellTris(int triangleCount, const ColliderTri* triangles, int nx, int ny,
                              int nz, float dx, float inverseDx, float ox, float oy, float oz,
                              float reach, float listReach, const unsigned int* offsets,
                              unsigned int* cursors, unsigned int* entries) {
    const uint64_t t = ThreadItem();
    if (t >= uint64_t(triangleCount)) {
        return;
    }
    ForCellsNear(triangles[t], nx, ny, nz, dx, inverseDx, ox, oy, oz, reach,
                 [&](int64_t c, float d) {
                     if (d <= listReach) {
                         entries[offsets[c] + atomicAdd(&cursors[c], 1u)] = uint32_t(t);
                     }
                 });
}

__global__ void kApplySolidBacking(unsigned long long cellCount, const unsigned char* backing,
                                   unsigned char* flags) {
    const uint64_t c = ThreadItem();
    if (c < cellCount && flags[c] == kAirCell && backing[c] != 0) {
        flags[c] = kSolidCell;
    }
}

uint64_t ColliderVoxelHash(const ColliderWalls& walls, const TuningValues& loadedTuning,
                           const std::vector<ColliderTri>& triangles) {
    uint64_t hash = 0xcbf29ce484222325ull;
    auto mix = [&hash](uint64_t value) { hash = (hash ^ value) * 0x100000001b3ull; };
    auto words = [&mix](const void* data, size_t count) {
        for (size_t n = 0; n < count; ++n) {
            uint64_t word;
            std::memcpy(&word, static_cast<const unsigned char*>(data) + 8 * n, sizeof word);
            mix(word);
        }
    };
    mix(walls.closedX ? 1 : 0);
    mix(walls.closedY ? 1 : 0);
    mix(walls.closedBottom ? 1 : 0);
    mix(walls.closedTop ? 1 : 0);
    const auto* tuning = reinterpret_cast<const unsigned char*>(loadedTuning.values.data());
    words(tuning, 16);
    for (size_t n = 128; n < sizeof(TuningValues); ++n) {
        mix(tuning[n]);
    }
    mix(uint64_t(triangles.size()));
    static_assert(sizeof(ColliderTri) == 48);
    words(triangles.data(), triangles.size() * 6);
    return hash;
}

bool RowOffsetsFromTotals(std::vector<uint32_t>& rows, uint32_t& total) {
    uint64_t running = 0;
    for (uint32_t& row : rows) {
        if (row == kSaturatedRow) {
            return false;
        }
        const uint64_t count = row;
        row = uint32_t(running);
        running += count;
        if (running > std::numeric_limits<uint32_t>::max()) {
            return false;
        }
    }
    total = uint32_t(running);
    return true;
}

bool GpuVoxelizeColliders(GpuBackend& b, const ColliderWalls& walls,
                          const std::vector<ColliderTri>& triangles) {
    cudaStream_t stream = b.stream;
    TuningTable::UploadAll(stream);
    // The upload's result does not matter; its error must not be taken for
    // a refused launch below.
    cudaGetLastError();
    const uint64_t hash = ColliderVoxelHash(walls, TuningTable::Loaded(), triangles);
    b.collidersPresent = triangles.empty() ? 0 : 1;
    b.colliderTriCount = triangles.size() <= uint64_t(std::numeric_limits<int32_t>::max())
                             ? int32_t(triangles.size())
                             : std::numeric_limits<int32_t>::max();
    if (b.colliderHashValid != 0 && b.colliderHash == hash) {
        return true;
    }
    if (triangles.size() > uint64_t(std::numeric_limits<int32_t>::max())) {
        return false;
    }
    // From here on the arrays change: until this call succeeds they match no
    // key, so a failure is redone in full even for the inputs voxelised last.
    b.colliderHashValid = 0;

    const int32_t nx = b.nx, ny = b.ny, nz = b.nz;
    const float dx = b.dx, inverseDx = 1.0f / b.dx;
    const float ox = b.origin.x, oy = b.origin.y, oz = b.origin.z;
    const dim3 cells = CellGrid(nx, ny, nz);
    // The device's 64-bit atomics take unsigned long long.
    auto* const keys = reinterpret_cast<unsigned long long*>(b.nearestTriKey);
    DF_LAUNCH(kInitDomainBounds, cells, GridBlock(), 0, stream)
    (nx, ny, nz, walls.closedX, walls.closedY, walls.closedBottom, walls.closedTop,
     b.colliderCellType);
    DF_LAUNCH(kInitFloat, ItemGrid(b.cellCount), ItemBlock(), 0, stream)
    (b.cellCount, b.colliderDist, kNoCollider);
    if (cudaMemsetAsync(b.nearestTriKey, 0xFF, sizeof(uint64_t) * b.cellCount, stream) !=
            cudaSuccess ||
        cudaMemsetAsync(b.colliderVel, 0, sizeof(Vec3) * b.cellCount, stream) != cudaSuccess ||
        cudaMemsetAsync(b.cellTriCount, 0, sizeof(uint32_t) * (b.cellCount + 1), stream) !=
            cudaSuccess ||
        cudaMemsetAsync(b.cellTriStart, 0, sizeof(uint32_t) * (b.cellCount + 1), stream) !=
            cudaSuccess) {
        return false;
    }
    const int32_t count = int32_t(triangles.size());
    if (count > 0) {
        if (!EnsureDeviceCapacity(b.colliderTris, b.colliderTriCapacity, uint64_t(count),
                                  Growth::kDouble) ||
            cudaMemcpyAsync(b.colliderTris, triangles.data(),
                            sizeof(ColliderTri) * triangles.size(), cudaMemcpyHostToDevice,
                            stream) != cudaSuccess) {
            return false;
        }
        const float reach = kColliderReachCells * dx;
        const float listReach = kColliderListReachCells * dx;
        DF_LAUNCH(kVoxelizeColliders, ItemGrid(uint64_t(count)), ItemBlock(), 0, stream)
        (count, b.colliderTris, nx, ny, nz, dx, inverseDx, ox, oy, oz, reach, 0.52f * dx, listReach,
         b.colliderCellType, b.colliderDist, keys, b.cellTriCount);
        DF_LAUNCH(kFinalizeColliderSolids, cells, GridBlock(), 0, stream)
        (nx, ny, nz, dx, ox, oy, oz, count, b.colliderTris, b.colliderDist, keys,
         b.colliderCellType, b.colliderVel);
        DF_LAUNCH(kScanCellRows, ItemGrid(b.rowCount), ItemBlock(), 0, stream)
        (nx, b.rowCount, b.cellTriCount, b.cellTriStart, b.rowTriTotal);

        std::vector<uint32_t> rows(b.rowCount);
        uint32_t total = 0;
        if (cudaMemcpyAsync(rows.data(), b.rowTriTotal, sizeof(uint32_t) * rows.size(),
                            cudaMemcpyDeviceToHost, stream) != cudaSuccess ||
            cudaStreamSynchronize(stream) != cudaSuccess || !RowOffsetsFromTotals(rows, total) ||
            cudaMemcpyAsync(b.rowTriTotal, rows.data(), sizeof(uint32_t) * rows.size(),
                            cudaMemcpyHostToDevice, stream) != cudaSuccess) {
            return false;
        }
        DF_LAUNCH(kAddCellRowOffsets, cells, GridBlock(), 0, stream)
        (nx, ny, nz, b.rowTriTotal, b.cellTriStart, total);
        if (total != 0) {
            if (!EnsureDeviceCapacity(b.cellTris, b.cellTrisCapacity, uint64_t(total),
                                      Growth::kDouble) ||
                cudaMemsetAsync(b.cellTriCount, 0, sizeof(uint32_t) * (b.cellCount + 1), stream) !=
                    cudaSuccess) {
                return false;
            }
            DF_LAUNCH(kFillCellTris, ItemGrid(uint64_t(count)), ItemBlock(), 0, stream)
            (count, b.colliderTris, nx, ny, nz, dx, inverseDx, ox, oy, oz, reach, listReach,
             b.cellTriStart, b.cellTriCount, b.cellTris);
        }
    }
    // A refused launch leaves arrays that match no input: the key is kept
    // only for arrays every launch wrote.
    if (cudaGetLastError() != cudaSuccess) {
        return false;
    }
    b.colliderHash = hash;
    b.colliderHashValid = 1;
    return true;
}

bool GpuApplySolidBacking(GpuBackend& b) {
    DF_LAUNCH(kApplySolidBacking, ItemGrid(b.cellCount), ItemBlock(), 0, b.stream)
    (b.cellCount, b.solidBacking, b.cellType);
    return cudaGetLastError() == cudaSuccess;
}

int UploadCollidersTuning(CUstream_st* stream) {
    return UploadTuningTable(c_tune, stream);
}

int ReadCollidersTuning(TuningValues& out) {
    return ReadTuningConstant(c_tune, out);
}

}  // namespace df
