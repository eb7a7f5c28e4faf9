#pragma once

// Items of a list sorted into buckets on the pool, each bucket keeping its
// items in list order: counts by fixed blocks of the list, a prefix over
// (bucket, block), and a scatter. A pass that gives every bucket its own part
// of a grid can then walk the buckets in parallel and still add up each
// grid value in list order, so its bits do not depend on the thread count.

#include <cstdint>
#include <vector>

#include "solver/PoolBlocks.h"
#include "solver/ScratchLists.h"
#include "solver/ThreadPool.h"

namespace df {

// Bucket b holds members[start[b], start[b + 1]); slots is the sort's
// scratch, kept between calls.
struct OrderedBuckets {
    std::vector<int64_t> start;
    std::vector<int32_t> members;
    std::vector<int64_t> slots;
};

// bucketsOf(i, add) calls add(bucket) for each bucket item i belongs to; it
// is called twice per item and must give the same buckets both times.
template <class BucketsOf>
void SortIntoBuckets(ThreadPool& pool, int64_t items, int32_t buckets, BucketsOf&& bucketsOf,
                     OrderedBuckets& out) {
    const BlockSplit split = SplitIntoBlocks(items);
    const size_t blocks = size_t(split.count);
    const size_t bucketCount = size_t(buckets);
    // Bucket-major, so that the prefix below walks memory in order; a block
    // counts into its own array and writes its column once, so blocks on
    // other threads never share a line while counting.
    std::vector<int64_t>& slots = out.slots;
    slots.resize(blocks * bucketCount);
    ForEachBlock(pool, split.count, [&](int32_t block) {
        std::vector<int64_t> counts(bucketCount, 0);
        for (int64_t i = split.Begin(block); i < split.End(block); ++i) {
            bucketsOf(i, [&counts](int32_t bucket) { ++counts[size_t(bucket)]; });
        }
        for (size_t bucket = 0; bucket < bucketCount; ++bucket) {
            slots[bucket * blocks + size_t(block)] = counts[bucket];
        }
    });
    // The prefix over (bucket, block) in two passes on the pool around a
    // short one over the buckets: each bucket's column is summed, the
    // buckets' starts follow from the sums, and each column then counts on
    // from its bucket's start.
    out.start.resize(bucketCount + 1);
    auto sumColumns = [&](int32_t begin, int32_t end) {
        for (int32_t bucket = begin; bucket < end; ++bucket) {
            const int64_t* column = slots.data() + size_t(bucket) * blocks;
            int64_t sum = 0;
            for (size_t block = 0; block < blocks; ++block) {
                sum += column[block];
            }
            out.start[size_t(bucket)] = sum;
        }
    };
    pool.ParallelFor(buckets, sumColumns);
    int64_t total = 0;
    for (size_t bucket = 0; bucket < bucketCount; ++bucket) {
        const int64_t here = out.start[bucket];
        out.start[bucket] = total;
        total += here;
    }
    out.start[bucketCount] = total;
    auto placeColumns = [&](int32_t begin, int32_t end) {
        for (int32_t bucket = begin; bucket < end; ++bucket) {
            int64_t* column = slots.data() + size_t(bucket) * blocks;
            int64_t next = out.start[size_t(bucket)];
            for (size_t block = 0; block < blocks; ++block) {
                const int64_t here = column[block];
                column[block] = next;
                next += here;
            }
        }
    };
    pool.ParallelFor(buckets, placeColumns);
    ResizeForOverwrite(out.members, size_t(total));
    ForEachBlock(pool, split.count, [&](int32_t block) {
        std::vector<int64_t> next(bucketCount);
        for (size_t bucket = 0; bucket < bucketCount; ++bucket) {
            next[bucket] = slots[bucket * blocks + size_t(block)];
        }
        for (int64_t i = split.Begin(block); i < split.End(block); ++i) {
            bucketsOf(i, [&](int32_t bucket) {
                out.members[size_t(next[size_t(bucket)]++)] = int32_t(i);
            });
        }
    });
}

}  // namespace df
