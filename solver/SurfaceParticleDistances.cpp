#include "solver/SurfaceParticleDistances.h"
#include "solver/ScratchLists.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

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
// list order, and counts them in their rows. A block's particles lie close
// together, so its picks come in runs of one row, each added to the shared
// count at once: neighbouring blocks on other threads share the counts'
// lines, and an atomic add per particle would pass the lines to and fro.
void PickBlock(const SurfaceParticleInputs& inputs, const BlockSplit& split, int32_t block,
               SurfaceParticleScratch& scratch) {
    const int32_t* const codes = inputs.codes;
    const uint8_t* const surface = inputs.surface;
    int32_t* const picked = scratch.picked.data() + split.Begin(block);
    uint32_t* const rowCount = scratch.rowCount.data();
    const uint32_t nx = uint32_t(inputs.grid.nx);
    int64_t count = 0;
    uint32_t runRow = 0;
    uint32_t runLength = 0;
    for (int64_t n = split.Begin(block); n < split.End(block); ++n) {
        const int32_t cell = InsideCellOf(codes[n]);
        if (cell >= 0 && surface[cell]) {
            picked[count++] = int32_t(n);
            const uint32_t row = uint32_t(cell) / nx;
            if (row != runRow && runLength > 0) {
                std::atomic_ref<uint32_t>(rowCount[runRow])
                    .fetch_add(runLength, std::memory_order_relaxed);
                runLength = 0;
            }
            runRow = row;
            ++runLength;
        }
    }
    if (runLength > 0) {
        std::atomic_ref<uint32_t>(rowCount[runRow]).fetch_add(runLength, std::memory_order_relaxed);
    }
    scratch.pickedPerBlock[size_t(block)] = count;
}

// Picks [first, end) of one block of the list.
struct PickedPiece {
    int32_t block = 0;
    int64_t first = 0;
    int64_t end = 0;
};

// Places a piece of the picked particles in their rows' buckets, each row's
// filling downward from its end, a run of one row taking its slots at once.
void PlacePiece(const SurfaceParticleInputs& inputs, const BlockSplit& split,
                const PickedPiece& piece, SurfaceParticleScratch& scratch) {
    const int32_t* const codes = inputs.codes;
    const Particle* const particles = inputs.particles;
    const int32_t* const picked = scratch.picked.data() + split.Begin(piece.block) + piece.first;
    uint32_t* const rowCount = scratch.rowCount.data();
    const int64_t* const rowStart = scratch.rowStart.data();
    SurfaceParticle* const buckets = scratch.buckets.data();
    const uint32_t nx = uint32_t(inputs.grid.nx);
    const int64_t count = piece.end - piece.first;
    auto rowOf = [&](int64_t m) { return uint32_t(InsideCellOf(codes[picked[m]])) / nx; };
    // The positions lie far apart in the list: ask for them a few ahead.
    constexpr int64_t kAhead = 16;
    for (int64_t m = 0; m < std::min(count, kAhead); ++m) {
        PrefetchForRead(&particles[picked[m]].position);
    }
    int64_t runEnd = 0;
    for (int64_t runBegin = 0; runBegin < count; runBegin = runEnd) {
        const uint32_t row = rowOf(runBegin);
        runEnd = runBegin + 1;
        while (runEnd < count && rowOf(runEnd) == row) {
            ++runEnd;
        }
        const uint32_t runLength = uint32_t(runEnd - runBegin);
        const uint32_t left = std::atomic_ref<uint32_t>(rowCount[row])
                                  .fetch_sub(runLength, std::memory_order_relaxed);
        int64_t slot = rowStart[row] + left - runLength;
        for (int64_t m = runBegin; m < runEnd; ++m) {
            if (m + kAhead < count) {
                PrefetchForRead(&particles[picked[m + kAhead]].position);
            }
            const int32_t n = picked[m];
            const uint32_t cell = uint32_t(InsideCellOf(codes[n]));
            buckets[slot++] = SurfaceParticle{int32_t(cell - row * nx), particles[n].position};
        }
    }
}

// Per row, separate least sums for the particles taken in turn: a cell's
// running minimum would otherwise wait on itself from one particle to the
// next.
constexpr int32_t kInterleave = 4;
static_assert((kInterleave & (kInterleave - 1)) == 0, "lanes are taken in turn by a mask");

// What each row of the search shares: the x of the cell centres of cells
// -1 .. nx at [0, nx + 2) (the same in every row), and a thread's least
// sums, kInterleave runs of nx + 2 with cell a at a + 1.
struct RowScratch {
    const float* centreX = nullptr;
    float* least = nullptr;
};

// Row (j, k) of the distances: 2 dx, lowered in each air cell to the
// particles of the buckets of rows j - 1 .. j + 1 of slices k - 1 .. k + 1.
// The distance sums the squared axis differences in the order x, y, z. A
// rounded square root never orders two sums the other way, so the root of
// the least sum is the least root: one root per cell instead of one per
// particle; and the least of the sums does not depend on their order. A
// particle reaches cells i - 1 .. i + 1 of its cell i whether or not they
// lie in the grid (cells -1 and nx are slack), and only air cells are read
// back.
void RowDistances(const SurfaceParticleInputs& inputs, const SurfaceParticleScratch& scratch,
                  const RowScratch& rowScratch, int32_t j, int32_t k, float* airDistance) {
    const GridShape& grid = inputs.grid;
    const int32_t nx = grid.nx, ny = grid.ny, nz = grid.nz;
    const int64_t rowFirstCell = int64_t(nx) * (j + int64_t(ny) * k);
    float* const distance = airDistance + rowFirstCell;
    const uint8_t* const type = inputs.cellType + rowFirstCell;
    const float farthest = 2.0f * grid.dx;
    std::fill(distance, distance + nx, farthest);
    // Rows j - 1 .. j + 1 of a slice are consecutive buckets.
    const int64_t* const rowStart = scratch.rowStart.data();
    const size_t bFirst = size_t(std::max(j - 1, 0));
    const size_t bEnd = size_t(std::min(j + 2, ny));
    int64_t near = 0;
    for (int32_t c = std::max(k - 1, 0); c <= std::min(k + 1, nz - 1); ++c) {
        near += rowStart[bEnd + size_t(ny) * c] - rowStart[bFirst + size_t(ny) * c];
    }
    if (near == 0 || std::memchr(type, kAirCell, size_t(nx)) == nullptr) {
        return;
    }
    // Surface cells lie in [iFirst, iEnd), so the cells they reach in
    // [iFirst - 1, iEnd], at [iFirst, iEnd + 2) of the runs.
    const int32_t runLength = nx + 2;
    float* const least = rowScratch.least;
    for (int32_t lane = 0; lane < kInterleave; ++lane) {
        std::fill(least + lane * runLength + inputs.iFirst,
                  least + lane * runLength + inputs.iEnd + 2,
                  std::numeric_limits<float>::infinity());
    }
    const Vec3 rowCentre = grid.CellCentre(0, j, k);
    const SurfaceParticle* const buckets = scratch.buckets.data();
    int32_t lane = 0;
    for (int32_t c = std::max(k - 1, 0); c <= std::min(k + 1, nz - 1); ++c) {
        const SurfaceParticle* const end = buckets + rowStart[bEnd + size_t(ny) * c];
        for (const SurfaceParticle* particle = buckets + rowStart[bFirst + size_t(ny) * c];
             particle != end; ++particle) {
            const float y = rowCentre.y - particle->position.y;
            const float z = rowCentre.z - particle->position.z;
            const float ySquare = y * y;
            const float zSquare = z * z;
            // Cells i - 1 .. i + 1 at i .. i + 2 of the runs.
            const float* const centreX = rowScratch.centreX + particle->i;
            float* const laneLeast = least + lane * runLength + particle->i;
            lane = (lane + 1) & (kInterleave - 1);
            for (int32_t a = 0; a < 3; ++a) {
                const float x = centreX[a] - particle->position.x;
                const float sum = x * x + ySquare + zSquare;
                laneLeast[a] = sum < laneLeast[a] ? sum : laneLeast[a];
            }
        }
    }
    for (int32_t a = std::max(inputs.iFirst - 1, 0); a < std::min(inputs.iEnd + 1, nx); ++a) {
        float sum = least[a + 1];
        for (int32_t other = 1; other < kInterleave; ++other) {
            sum = std::min(sum, least[other * runLength + a + 1]);
        }
        if (type[a] == kAirCell && sum < std::numeric_limits<float>::infinity()) {
            const float root = std::sqrt(sum);
            distance[a] = root < farthest ? root : farthest;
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
    ResizeForOverwrite(scratch.picked, size_t(inputs.particleCount));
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
    // The picks crowd into the blocks that hold the surface: they are placed
    // in pieces of equal size, not by block.
    constexpr int64_t kPiece = 512;
    std::vector<PickedPiece> pieces;
    for (int32_t block = 0; block < split.count; ++block) {
        const int64_t picked = scratch.pickedPerBlock[size_t(block)];
        for (int64_t first = 0; first < picked; first += kPiece) {
            pieces.push_back(PickedPiece{block, first, std::min(picked, first + kPiece)});
        }
    }
    ForEachBlock(pool, int32_t(pieces.size()),
                 [&](int32_t piece) { PlacePiece(inputs, split, pieces[size_t(piece)], scratch); });
    // The rows next to the surface hold nearly all the work, and lie
    // together: they are handed out a few at a time.
    const int32_t rowsPerSlice = inputs.jEnd - inputs.jFirst;
    const int32_t ringRows = rowsPerSlice * (inputs.kEnd - inputs.kFirst);
    std::vector<float> centreX(size_t(grid.nx) + 2);
    for (int32_t a = -1; a <= grid.nx; ++a) {
        centreX[size_t(a + 1)] = grid.CellCentre(a, 0, 0).x;
    }
    ForEachBlockRange(pool, ringRows, [&](int32_t firstRingRow, int32_t endRingRow) {
        std::vector<float> least(size_t(kInterleave) * (size_t(grid.nx) + 2));
        const RowScratch rowScratch{centreX.data(), least.data()};
        for (int32_t ringRow = firstRingRow; ringRow < endRingRow; ++ringRow) {
            RowDistances(inputs, scratch, rowScratch, inputs.jFirst + ringRow % rowsPerSlice,
                         inputs.kFirst + ringRow / rowsPerSlice, airDistance);
        }
    });
}

}  // namespace df
