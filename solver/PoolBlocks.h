#pragma once

// Loops over fixed blocks of a range on the pool, for passes whose result is
// assembled in the range's order: a pass counts per block, a prefix over the
// blocks gives each block its place, and a second pass writes there. The
// blocks depend on the range's length only, so the result is the same for
// every thread count.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "solver/ThreadPool.h"

namespace df {

// The fixed split of [0, n) into blocks of whole items.
struct BlockSplit {
    int64_t n = 0;
    int64_t length = 1;
    int32_t count = 0;

    int64_t Begin(int32_t block) const { return int64_t(block) * length; }
    int64_t End(int32_t block) const { return std::min(n, int64_t(block + 1) * length); }
};

// At most 512 blocks of at least 2048 items.
inline BlockSplit SplitIntoBlocks(int64_t n) {
    BlockSplit split;
    split.n = n;
    split.length = std::max<int64_t>(2048, (n + 511) / 512);
    split.count = int32_t((n + split.length - 1) / split.length);
    return split;
}

// rangeBody(firstBlock, endBlock) for runs of blocks that together cover
// every block once, spread over the pool; a run can set up scratch once for
// all its blocks. Each block counts as 64 loop items, so the pool's chunk
// rule hands out single blocks even when there are fewer than 64 of them.
template <class RangeBody>
void ForEachBlockRange(ThreadPool& pool, int32_t blocks, RangeBody&& rangeBody) {
    constexpr int32_t kItemsPerBlock = 64;
    auto body = [&](int32_t begin, int32_t end) {
        const int32_t first = (begin + kItemsPerBlock - 1) / kItemsPerBlock;
        const int32_t last = (end + kItemsPerBlock - 1) / kItemsPerBlock;
        if (first < last) {
            rangeBody(first, last);
        }
    };
    pool.ParallelFor(blocks * kItemsPerBlock, body);
}

// blockBody(block) for every block, spread over the pool.
template <class BlockBody>
void ForEachBlock(ThreadPool& pool, int32_t blocks, BlockBody&& blockBody) {
    ForEachBlockRange(pool, blocks, [&](int32_t first, int32_t last) {
        for (int32_t block = first; block < last; ++block) {
            blockBody(block);
        }
    });
}

// Replaces counts by their exclusive prefix sums and returns the total.
inline int64_t ExclusivePrefix(std::vector<int64_t>& counts) {
    int64_t total = 0;
    for (int64_t& count : counts) {
        const int64_t here = count;
        count = total;
        total += here;
    }
    return total;
}

// Calls place(i, slot) for every i of [0, n) with keep(i), the slots
// counting 0, 1, 2, ... in the order of i, and returns how many were kept.
// keep is called twice per item and must give the same answer both times.
template <class Keep, class Place>
int64_t CompactInOrder(ThreadPool& pool, int64_t n, Keep&& keep, Place&& place) {
    const BlockSplit split = SplitIntoBlocks(n);
    std::vector<int64_t> slots(size_t(split.count), 0);
    ForEachBlock(pool, split.count, [&](int32_t block) {
        int64_t kept = 0;
        for (int64_t i = split.Begin(block); i < split.End(block); ++i) {
            kept += keep(i) ? 1 : 0;
        }
        slots[size_t(block)] = kept;
    });
    const int64_t total = ExclusivePrefix(slots);
    ForEachBlock(pool, split.count, [&](int32_t block) {
        int64_t slot = slots[size_t(block)];
        for (int64_t i = split.Begin(block); i < split.End(block); ++i) {
            if (keep(i)) {
                place(i, slot++);
            }
        }
    });
    return total;
}

}  // namespace df
