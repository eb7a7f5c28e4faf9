#include "solver/EmissionFilter.h"

#include <algorithm>
#include <climits>

#include "solver/CellTypes.h"
#include "solver/OrderedBuckets.h"
#include "solver/PoolBlocks.h"
#include "solver/ThreadPool.h"

namespace df {

// Each team member counts a fixed part of the list into counts of its own,
// and the sums stop at 255 too, so the counts do not depend on how the list
// was split.
void CountParticlesPerCell(ThreadPool& pool, const EmissionGrid& grid,
                           const std::vector<Particle>& particles, EmissionFilterScratch& scratch) {
    const size_t cellCount = size_t(grid.CellCount());
    const int32_t members = pool.TeamMembers();
    if (scratch.memberCounts.size() < size_t(members)) {
        scratch.memberCounts.resize(size_t(members));
    }
    const int64_t count = int64_t(particles.size());
    auto member = [&](int32_t index, int32_t teamSize) {
        std::vector<uint8_t>& counts =
            index == 0 ? scratch.cellCounts : scratch.memberCounts[size_t(index)];
        counts.assign(cellCount, 0);
        const int64_t begin = count * index / teamSize;
        const int64_t end = count * (index + 1) / teamSize;
        for (int64_t n = begin; n < end; ++n) {
            uint8_t& c = counts[size_t(grid.CellOf(particles[size_t(n)].position))];
            c = c < 255 ? uint8_t(c + 1) : c;
        }
    };
    pool.RunTeam(member);
    scratch.counted = true;
    if (members < 2) {
        return;
    }
    auto merge = [&](int32_t begin, int32_t end) {
        uint8_t* total = scratch.cellCounts.data();
        for (int32_t other = 1; other < members; ++other) {
            const uint8_t* add = scratch.memberCounts[size_t(other)].data();
            for (int32_t cell = begin; cell < end; ++cell) {
                total[cell] = uint8_t(std::min(255, int(total[cell]) + int(add[cell])));
            }
        }
    };
    pool.ParallelFor(int32_t(cellCount), merge);
}

ClosedCells ClosedCellsOf(const EmissionFilterScratch& scratch,
                          const std::vector<uint8_t>& cellType, int32_t limit) {
    ClosedCells closed;
    closed.counts = scratch.cellCounts.data();
    closed.cellType = cellType.size() == scratch.cellCounts.size() ? cellType.data() : nullptr;
    closed.limit = limit;
    return closed;
}

void KeepEmissionCandidates(ThreadPool& pool, const EmissionGrid& grid,
                            const std::vector<uint8_t>& cellType, int32_t limit, size_t cap,
                            const std::vector<Particle>& candidates,
                            std::vector<Particle>& particles, EmissionFilterScratch& scratch) {
    const size_t room = particles.size() < cap ? cap - particles.size() : 0;
    if (candidates.empty() || room == 0) {
        return;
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
    // Only the candidates in cells open at the start need the ordered walk.
    SortIntoBuckets(
        pool, candidateCount, grid.nz,
        [&](int64_t n, auto&& add) {
            if (!closed.Closed(size_t(scratch.candidateCells[size_t(n)]))) {
                add(scratch.candidateLayers[size_t(n)]);
            }
        },
        scratch.layers);
    std::vector<uint8_t>& counts = scratch.cellCounts;

    // Each layer's cells see only its own candidates, in candidate order.
    scratch.kept.assign(candidates.size(), 0);
    std::vector<int64_t> keptPerLayer(size_t(grid.nz), 0);
    ForEachBlock(pool, grid.nz, [&](int32_t layer) {
        int64_t kept = 0;
        for (int64_t m = scratch.layers.start[size_t(layer)];
             m < scratch.layers.start[size_t(layer) + 1]; ++m) {
            const int32_t n = scratch.layers.members[size_t(m)];
            const size_t cell = size_t(scratch.candidateCells[size_t(n)]);
            if (closed.Closed(cell)) {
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
