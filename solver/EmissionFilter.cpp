#include "solver/EmissionFilter.h"

#include <algorithm>
#include <atomic>
#include <climits>

#include "solver/CellTypes.h"
#include "solver/OrderedBuckets.h"
#include "solver/PoolBlocks.h"
#include "solver/ThreadPool.h"

namespace df {

namespace {

// Particles at a time whose cells are found before they are counted.
constexpr int64_t kCountBlock = 256;

// The cell of a coordinate as EmissionGrid::CellAxis finds it, in 32 bits:
// the same value while the grid's side is exact in a float.
inline int32_t CellAxis32(float p, float o, float inverseDx, float highest, int32_t cells) {
    const float f = (p - o) * inverseDx;
    return f > 0.0f ? std::min(int32_t(std::min(f, highest)), cells - 1) : 0;
}

// Adds n to a count, stopping at 255; with `shared` the count may be added
// to by other threads at the same moment. Saturating adds of any order end
// at min(255, total), so the counts do not depend on the threads.
inline void AddSaturated(uint8_t& count, int32_t n, bool shared) {
    if (!shared) {
        count = uint8_t(std::min(255, int32_t(count) + n));
        return;
    }
    std::atomic_ref<uint8_t> atomic(count);
    uint8_t seen = atomic.load(std::memory_order_relaxed);
    while (seen < 255 &&
           !atomic.compare_exchange_weak(seen, uint8_t(std::min(255, int32_t(seen) + n)),
                                         std::memory_order_relaxed)) {
    }
}

// Adds the particles [begin, end) to counts, stopping at 255. The cells of a
// block are found in one loop of plain arithmetic and counted in a second:
// the grid is copied to locals, which the byte stores cannot alias.
void CountInto(const EmissionGrid& grid, const Particle* particles, int64_t begin, int64_t end,
               uint8_t* counts, bool shared) {
    const Vec3 origin = grid.origin;
    const float inverseDx = grid.inverseDx;
    const int32_t nx = grid.nx;
    const int32_t ny = grid.ny;
    const int32_t nz = grid.nz;
    const float highestX = float(nx - 1);
    const float highestY = float(ny - 1);
    const float highestZ = float(nz - 1);
    int32_t cells[kCountBlock];
    for (int64_t first = begin; first < end; first += kCountBlock) {
        const int32_t n = int32_t(std::min(kCountBlock, end - first));
        const Particle* block = particles + first;
        for (int32_t i = 0; i < n; ++i) {
            const Vec3& p = block[i].position;
            const int32_t x = CellAxis32(p.x, origin.x, inverseDx, highestX, nx);
            const int32_t y = CellAxis32(p.y, origin.y, inverseDx, highestY, ny);
            const int32_t z = CellAxis32(p.z, origin.z, inverseDx, highestZ, nz);
            cells[i] = x + nx * (y + ny * z);
        }
        // Neighbours in the list mostly share a cell: a run of them is added
        // at once, so a count is not loaded again while its store is pending
        // (and a shared count takes one atomic add per run).
        int32_t run = 1;
        for (int32_t i = 1; i <= n; ++i) {
            if (i < n && cells[i] == cells[i - 1]) {
                ++run;
                continue;
            }
            AddSaturated(counts[cells[i - 1]], run, shared);
            run = 1;
        }
    }
}

// Whether values never fall from one item to the next.
bool InOrder(ThreadPool& pool, const UninitialisedVector<int32_t>& values) {
    const BlockSplit split = SplitIntoBlocks(int64_t(values.size()));
    std::vector<uint8_t> ordered(size_t(split.count), 0);
    ForEachBlock(pool, split.count, [&](int32_t block) {
        const int64_t begin = std::max<int64_t>(split.Begin(block), 1);
        bool rising = true;
        for (int64_t n = begin; n < split.End(block) && rising; ++n) {
            rising = values[size_t(n - 1)] <= values[size_t(n)];
        }
        ordered[size_t(block)] = rising ? 1 : 0;
    });
    return std::find(ordered.begin(), ordered.end(), 0) == ordered.end();
}

// Whether CountInto finds the cells CellOf finds: each side exact in a float
// and every cell index in 32 bits.
bool CountsIn32Bits(const EmissionGrid& grid) {
    constexpr int32_t kExactInFloat = 1 << 24;
    return grid.nx < kExactInFloat && grid.ny < kExactInFloat && grid.nz < kExactInFloat &&
           grid.CellCount() <= INT32_MAX;
}

}  // namespace

// One count per cell, whatever the number of threads: each thread takes runs
// of consecutive blocks of the list (neighbouring particles of the list
// mostly share cells, so threads seldom meet on a count) and adds to the
// shared counts with saturating atomic adds.
void CountParticlesPerCell(ThreadPool& pool, const EmissionGrid& grid,
                           const std::vector<Particle>& particles, EmissionFilterScratch& scratch) {
    const int64_t cellCount = grid.CellCount();
    scratch.cellCounts.resize(size_t(cellCount));
    uint8_t* counts = scratch.cellCounts.data();
    const BlockSplit cellBlocks = SplitIntoBlocks(cellCount);
    ForEachBlock(pool, cellBlocks.count, [&](int32_t block) {
        std::fill(counts + cellBlocks.Begin(block), counts + cellBlocks.End(block), uint8_t(0));
    });
    const bool shared = pool.TeamMembers() > 1;
    const bool fast = CountsIn32Bits(grid);
    const BlockSplit split = SplitIntoBlocks(int64_t(particles.size()));
    ForEachBlock(pool, split.count, [&](int32_t block) {
        const int64_t begin = split.Begin(block);
        const int64_t end = split.End(block);
        if (fast) {
            CountInto(grid, particles.data(), begin, end, counts, shared);
            return;
        }
        for (int64_t n = begin; n < end; ++n) {
            AddSaturated(counts[size_t(grid.CellOf(particles[size_t(n)].position))], 1, shared);
        }
    });
    scratch.counted = true;
}

ClosedCells ClosedCellsOf(const EmissionFilterScratch& scratch,
                          const std::vector<uint8_t>& cellType, int32_t limit) {
    ClosedCells closed;
    closed.counts = scratch.cellCounts.data();
    closed.cellType = cellType.size() == scratch.cellCounts.size() ? cellType.data() : nullptr;
    closed.limit = limit;
    return closed;
}

namespace {

template <class Candidates>
bool KeepCandidates(ThreadPool& pool, const EmissionGrid& grid,
                    const std::vector<uint8_t>& cellType, int32_t limit, size_t cap,
                    const Candidates& candidates, std::vector<Particle>& particles,
                    EmissionFilterScratch& scratch) {
    const size_t room = particles.size() < cap ? cap - particles.size() : 0;
    if (candidates.empty() || room == 0) {
        return !candidates.empty();
    }
    if (!scratch.counted) {
        CountParticlesPerCell(pool, grid, particles, scratch);
    }
    const ClosedCells closed = ClosedCellsOf(scratch, cellType, limit);

    const int32_t candidateCount = int32_t(candidates.size());
    if (scratch.candidateCells.size() != candidates.size() ||
        scratch.candidateLayers.size() != candidates.size()) {
        scratch.candidateCells.resize(candidates.size());
        scratch.candidateLayers.resize(candidates.size());
        auto locate = [&](int32_t begin, int32_t end) {
            for (int32_t n = begin; n < end; ++n) {
                int32_t layer = 0;
                scratch.candidateCells[size_t(n)] =
                    int32_t(grid.CellOf(candidates[size_t(n)].position, layer));
                scratch.candidateLayers[size_t(n)] = layer;
            }
        };
        pool.ParallelFor(candidateCount, locate);
    }
    std::vector<uint8_t>& counts = scratch.cellCounts;
    scratch.kept.assign(candidates.size(), 0);
    std::vector<int64_t> keptPerLayer(size_t(grid.nz), 0);
    // Keeps candidate n if its cell is open now; true when kept.
    auto keep = [&](int32_t n) {
        const size_t cell = size_t(scratch.candidateCells[size_t(n)]);
        if (closed.Closed(cell)) {
            return false;
        }
        ++counts[cell];
        scratch.kept[size_t(n)] = 1;
        return true;
    };

    // Each layer's cells see only its own candidates, in candidate order.
    // Candidates built in lattice order mostly come with their layers in
    // order: each layer's candidates are then one stretch of the list.
    const UninitialisedVector<int32_t>& layers = scratch.candidateLayers;
    if (InOrder(pool, layers)) {
        ForEachBlock(pool, grid.nz, [&](int32_t layer) {
            const auto first = std::lower_bound(layers.begin(), layers.end(), layer);
            const auto end = std::lower_bound(first, layers.end(), layer + 1);
            int64_t kept = 0;
            for (auto n = first - layers.begin(); n < end - layers.begin(); ++n) {
                kept += keep(int32_t(n)) ? 1 : 0;
            }
            keptPerLayer[size_t(layer)] = kept;
        });
    } else {
        // Only the candidates in cells open at the start need the ordered
        // walk.
        SortIntoBuckets(
            pool, candidateCount, grid.nz,
            [&](int64_t n, auto&& add) {
                if (!closed.Closed(size_t(scratch.candidateCells[size_t(n)]))) {
                    add(layers[size_t(n)]);
                }
            },
            scratch.layers);
        ForEachBlock(pool, grid.nz, [&](int32_t layer) {
            int64_t kept = 0;
            for (int64_t m = scratch.layers.start[size_t(layer)];
                 m < scratch.layers.start[size_t(layer) + 1]; ++m) {
                kept += keep(scratch.layers.members[size_t(m)]) ? 1 : 0;
            }
            keptPerLayer[size_t(layer)] = kept;
        });
    }
    int64_t total = 0;
    for (int64_t kept : keptPerLayer) {
        total += kept;
    }

    // The first `room` kept candidates, in candidate order.
    const size_t added = std::min(size_t(total), room);
    const size_t base = particles.size();
    // A source keeps adding a little for several substeps after it first
    // fills: room for as many again up to the cap is taken now, while the
    // list is short or empty, instead of moving the whole list in a later
    // substep. Room not written to costs no memory.
    if (particles.capacity() < base + added) {
        particles.reserve(std::min(cap, 2 * (base + added)));
    }
    particles.resize(base + added);
    CompactInOrder(
        pool, candidateCount, [&](int64_t n) { return scratch.kept[size_t(n)] != 0; },
        [&](int64_t n, int64_t slot) {
            if (size_t(slot) < added) {
                particles[base + size_t(slot)] = candidates[size_t(n)];
            }
        });
    return size_t(total) > room;
}

}  // namespace

void ReleaseLargeCandidateLists(CandidateRecords& candidates, EmissionFilterScratch& scratch,
                                size_t particleCount) {
    // Lists of up to this many candidates are always kept.
    constexpr size_t kAlwaysKept = size_t(1) << 16;
    const size_t held = std::max(candidates.capacity(), scratch.candidateCells.capacity());
    if (held <= kAlwaysKept || held <= particleCount / 8) {
        return;
    }
    candidates.Release();
    UninitialisedVector<int32_t>().swap(scratch.candidateCells);
    UninitialisedVector<int32_t>().swap(scratch.candidateLayers);
    std::vector<uint8_t>().swap(scratch.kept);
    scratch.layers = OrderedBuckets();
}

bool KeepEmissionCandidates(ThreadPool& pool, const EmissionGrid& grid,
                            const std::vector<uint8_t>& cellType, int32_t limit, size_t cap,
                            const std::vector<Particle>& candidates,
                            std::vector<Particle>& particles, EmissionFilterScratch& scratch) {
    return KeepCandidates(pool, grid, cellType, limit, cap, candidates, particles, scratch);
}

bool KeepEmissionCandidates(ThreadPool& pool, const EmissionGrid& grid,
                            const std::vector<uint8_t>& cellType, int32_t limit, size_t cap,
                            const CandidateRecords& candidates, std::vector<Particle>& particles,
                            EmissionFilterScratch& scratch) {
    return KeepCandidates(pool, grid, cellType, limit, cap, candidates, particles, scratch);
}

}  // namespace df
