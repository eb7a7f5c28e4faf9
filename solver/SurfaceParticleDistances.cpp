#include "solver/SurfaceParticleDistances.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "solver/CellTypes.h"
#include "solver/ParticleCellCounts.h"
#include "solver/PoolBlocks.h"

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#define DF_SURFACE_PREFETCH 1
#else
#define DF_SURFACE_PREFETCH 0
#endif

namespace df {

namespace {

// Asks the caches for the line at `address`; changes no result.
inline void PrefetchForRead(const void* address) {
#if DF_SURFACE_PREFETCH
    _mm_prefetch(static_cast<const char*>(address), _MM_HINT_T0);
#else
    (void)address;
#endif
}

// Picks the particles of surface cells in block `block` of the list, in
// list order, and counts them in their rows.
void PickBlock(const SurfaceParticleInputs& inputs, const BlockSplit& split, int32_t block,
               SurfaceParticleScratch& scratch) {
    const int32_t* const codes = inputs.codes;
    const uint8_t* const surface = inputs.surface;
    int32_t* const picked = scratch.picked.data() + split.Begin(block);
    uint32_t* const rowCount = scratch.rowCount.data();
    const uint32_t nx = uint32_t(inputs.grid.nx);
    int64_t count = 0;
    for (int64_t n = split.Begin(block); n < split.End(block); ++n) {
        const int32_t cell = InsideCellOf(codes[n]);
        if (cell >= 0 && surface[cell]) {
            picked[count++] = int32_t(n);
            std::atomic_ref<uint32_t>(rowCount[uint32_t(cell) / nx])
                .fetch_add(1, std::memory_order_relaxed);
        }
    }
    scratch.pickedPerBlock[size_t(block)] = count;
}

// Places the picked particles of block `block` in their rows' buckets, each
// row's filling downward from its end.
void PlaceBlock(const SurfaceParticleInputs& inputs, const BlockSplit& split, int32_t block,
                SurfaceParticleScratch& scratch) {
    const int32_t* const codes = inputs.codes;
    const Particle* const particles = inputs.particles;
    const int32_t* const picked = scratch.picked.data() + split.Begin(block);
    uint32_t* const rowCount = scratch.rowCount.data();
    const int64_t* const rowStart = scratch.rowStart.data();
    SurfaceParticle* const buckets = scratch.buckets.data();
    const uint32_t nx = uint32_t(inputs.grid.nx);
    const int64_t count = scratch.pickedPerBlock[size_t(block)];
    // The positions lie far apart in the list: ask for them a few ahead.
    constexpr int64_t kAhead = 16;
    for (int64_t m = 0; m < std::min(count, kAhead); ++m) {
        PrefetchForRead(&particles[picked[m]].position);
    }
    for (int64_t m = 0; m < count; ++m) {
        if (m + kAhead < count) {
            PrefetchForRead(&particles[picked[m + kAhead]].position);
        }
        const int32_t n = picked[m];
        const uint32_t cell = uint32_t(InsideCellOf(codes[n]));
        const uint32_t row = cell / nx;
        const uint32_t left =
            std::atomic_ref<uint32_t>(rowCount[row]).fetch_sub(1, std::memory_order_relaxed);
        buckets[rowStart[row] + left - 1] =
            SurfaceParticle{int32_t(cell - row * nx), particles[n].position};
    }
}

// Row (j, k) of the distances: 2 dx, lowered in each air cell to the
// particles of the buckets of rows j - 1 .. j + 1 of slices k - 1 .. k + 1.
// The distance sums the squared axis differences in the order x, y, z.
void RowDistances(const SurfaceParticleInputs& inputs, const SurfaceParticleScratch& scratch,
                  int32_t j, int32_t k, float* airDistance) {
    const GridShape& grid = inputs.grid;
    const int32_t nx = grid.nx, ny = grid.ny, nz = grid.nz;
    const int64_t rowFirstCell = int64_t(nx) * (j + int64_t(ny) * k);
    float* const distance = airDistance + rowFirstCell;
    const uint8_t* const type = inputs.cellType + rowFirstCell;
    std::fill(distance, distance + nx, 2.0f * grid.dx);
    if (std::memchr(type, kAirCell, size_t(nx)) == nullptr) {
        return;
    }
    const Vec3 rowCentre = grid.CellCentre(0, j, k);
    for (int32_t c = std::max(k - 1, 0); c <= std::min(k + 1, nz - 1); ++c) {
        for (int32_t b = std::max(j - 1, 0); b <= std::min(j + 1, ny - 1); ++b) {
            const size_t row = size_t(b) + size_t(ny) * size_t(c);
            const SurfaceParticle* const first = scratch.buckets.data() + scratch.rowStart[row];
            const SurfaceParticle* const end = scratch.buckets.data() + scratch.rowStart[row + 1];
            for (const SurfaceParticle* particle = first; particle != end; ++particle) {
                const float y = rowCentre.y - particle->position.y;
                const float z = rowCentre.z - particle->position.z;
                const float ySquare = y * y;
                const float zSquare = z * z;
                const int32_t aFirst = std::max(particle->i - 1, 0);
                const int32_t aLast = std::min(particle->i + 1, nx - 1);
                for (int32_t a = aFirst; a <= aLast; ++a) {
                    if (type[a] != kAirCell) {
                        continue;
                    }
                    const float x = grid.CellCentre(a, j, k).x - particle->position.x;
                    const float d = std::sqrt(x * x + ySquare + zSquare);
                    if (d < distance[a]) {
                        distance[a] = d;
                    }
                }
            }
        }
    }
}

}  // namespace

void FindSurfaceParticleDistances(ThreadPool& pool, const SurfaceParticleInputs& inputs,
                                  SurfaceParticleScratch& scratch, float* airDistance) {
    const GridShape& grid = inputs.grid;
    const size_t rows = size_t(grid.ny) * size_t(grid.nz);
    scratch.rowCount.assign(rows, 0u);
    scratch.rowStart.resize(rows + 1);
    scratch.picked.resize(size_t(inputs.particleCount));
    const BlockSplit split = SplitIntoBlocks(inputs.particleCount);
    scratch.pickedPerBlock.resize(size_t(split.count));
    ForEachBlock(pool, split.count,
                 [&](int32_t block) { PickBlock(inputs, split, block, scratch); });
    int64_t total = 0;
    for (size_t row = 0; row < rows; ++row) {
        scratch.rowStart[row] = total;
        total += scratch.rowCount[row];
    }
    scratch.rowStart[rows] = total;
    scratch.buckets.resize(size_t(total));
    ForEachBlock(pool, split.count,
                 [&](int32_t block) { PlaceBlock(inputs, split, block, scratch); });
    // The rows next to the surface hold nearly all the work, and lie
    // together: they are handed out a few at a time.
    const int32_t rowsPerSlice = inputs.jEnd - inputs.jFirst;
    const int32_t ringRows = rowsPerSlice * (inputs.kEnd - inputs.kFirst);
    ForEachBlock(pool, ringRows, [&](int32_t ringRow) {
        RowDistances(inputs, scratch, inputs.jFirst + ringRow % rowsPerSlice,
                     inputs.kFirst + ringRow / rowsPerSlice, airDistance);
    });
}

}  // namespace df
