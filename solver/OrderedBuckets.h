#pragma once

// Items of a list sorted into buckets on the pool, each bucket keeping its
// items in list order: counts by fixed blocks of the list, a prefix over
// (bucket, block), and a scatter. A pass that gives every bucket its own part
// of a grid can then walk the buckets in parallel and still add up each
// grid value in list order, so its bits do not depend on the thread count.

#include <cstdint>
#include <vector>

#include "solver/PoolBlocks.h"
#include "solver/ThreadPool.h"

namespace df {

// Bucket b holds members[start[b], start[b + 1]).
struct OrderedBuckets {
    std::vector<int64_t> start;
    std::vector<int32_t> members;
};

// bucketsOf(i, add) calls add(bucket) for each bucket item i belongs to; it
// is called twice per item and must give the same buckets both times.
template <class BucketsOf>
void SortIntoBuckets(ThreadPool& pool, int64_t items, int32_t buckets, BucketsOf&& bucketsOf,
                     OrderedBuckets& out) {
    const BlockSplit split = SplitIntoBlocks(items);
    std::vector<int64_t> slots(size_t(split.count) * size_t(buckets), 0);
    ForEachBlock(pool, split.count, [&](int32_t block) {
        int64_t* counts = slots.data() + size_t(block) * size_t(buckets);
        for (int64_t i = split.Begin(block); i < split.End(block); ++i) {
            bucketsOf(i, [counts](int32_t bucket) { ++counts[bucket]; });
        }
    });
    out.start.assign(size_t(buckets) + 1, 0);
    int64_t total = 0;
    for (int32_t bucket = 0; bucket < buckets; ++bucket) {
        out.start[size_t(bucket)] = total;
        for (int32_t block = 0; block < split.count; ++block) {
            int64_t& slot = slots[size_t(block) * size_t(buckets) + size_t(bucket)];
            const int64_t here = slot;
            slot = total;
            total += here;
        }
    }
    out.start[size_t(buckets)] = total;
    out.members.resize(size_t(total));
    ForEachBlock(pool, split.count, [&](int32_t block) {
        int64_t* next = slots.data() + size_t(block) * size_t(buckets);
        for (int64_t i = split.Begin(block); i < split.End(block); ++i) {
            bucketsOf(i, [&](int32_t bucket) { out.members[size_t(next[bucket]++)] = int32_t(i); });
        }
    });
}

}  // namespace df
