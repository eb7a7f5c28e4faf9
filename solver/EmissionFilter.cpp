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

// One more particle in a count that stops at 255; counts are shared between
// threads, and a saturating count does not depend on the order of its adds.
void AddToCount(uint8_t& count) {
    std::atomic_ref<uint8_t> shared(count);
    uint8_t seen = shared.load(std::memory_order_relaxed);
    while (seen < 255 &&
           !shared.compare_exchange_weak(seen, uint8_t(seen + 1), std::memory_order_relaxed)) {
    }
}

}  // namespace

void KeepEmissionCandidates(ThreadPool& pool, const EmissionGrid& grid,
                            const std::vector<uint8_t>& cellType, int32_t limit, size_t cap,
                            const std::vector<Particle>& candidates,
                            std::vector<Particle>& particles, EmissionFilterScratch& scratch) {
    const size_t room = particles.size() < cap ? cap - particles.size() : 0;
    if (candidates.empty() || room == 0) {
        return;
    }
    const int64_t cellCount = grid.CellCount();
    std::vector<uint8_t>& counts = scratch.cellCounts;
    counts.assign(size_t(cellCount), 0);
    auto countParticles = [&](int32_t begin, int32_t end) {
        for (int32_t n = begin; n < end; ++n) {
            AddToCount(counts[size_t(grid.CellOf(particles[size_t(n)].position))]);
        }
    };
    pool.ParallelFor(int32_t(particles.size()), countParticles);

    const int32_t candidateCount = int32_t(candidates.size());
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
    SortIntoBuckets(
        pool, candidateCount, grid.nz,
        [&](int64_t n, auto&& add) { add(scratch.candidateLayers[size_t(n)]); }, scratch.layers);

    // Each layer's cells see only its own candidates, in candidate order.
    const bool typed = cellType.size() == counts.size();
    scratch.kept.assign(candidates.size(), 0);
    std::vector<int64_t> keptPerLayer(size_t(grid.nz), 0);
    ForEachBlock(pool, grid.nz, [&](int32_t layer) {
        int64_t kept = 0;
        for (int64_t m = scratch.layers.start[size_t(layer)];
             m < scratch.layers.start[size_t(layer) + 1]; ++m) {
            const int32_t n = scratch.layers.members[size_t(m)];
            const size_t cell = size_t(scratch.candidateCells[size_t(n)]);
            if ((typed && cellType[cell] == kSolidCell) || int32_t(counts[cell]) >= limit) {
                continue;
            }
            ++counts[cell];
            scratch.kept[size_t(n)] = 1;
            ++kept;
        }
        keptPerLayer[size_t(layer)] = kept;
    });
    int64_t total = 0;
    for (int64_t kept : keptPerLayer) {
        total += kept;
    }

    // The first `room` kept candidates, in candidate order.
    const size_t added = std::min(size_t(total), room);
    const size_t base = particles.size();
    particles.resize(base + added);
    CompactInOrder(
        pool, candidateCount, [&](int64_t n) { return scratch.kept[size_t(n)] != 0; },
        [&](int64_t n, int64_t slot) {
            if (size_t(slot) < added) {
                particles[base + size_t(slot)] = candidates[size_t(n)];
            }
        });
}

}  // namespace df
