#pragma once

// Triangle index lists of a set of bins (cells, columns), one run per bin,
// built in two passes like a counting sort so each run is ascending.

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace df {

struct BinLists {
    std::vector<uint32_t> offsets;  // binCount + 1 entries
    std::vector<uint32_t> indices;

    const uint32_t* begin(int64_t bin) const { return indices.data() + offsets[size_t(bin)]; }
    const uint32_t* end(int64_t bin) const { return indices.data() + offsets[size_t(bin) + 1]; }
};

// visit(t, add) calls add(bin) for every bin of triangle t, once counting
// and once filling. Throws std::bad_alloc when the lists would not fit
// 32-bit offsets.
template <class Visit>
BinLists BuildBinLists(int64_t binCount, size_t triangleCount, const Visit& visit) {
    BinLists lists;
    lists.offsets.assign(size_t(binCount) + 1, 0);
    for (size_t t = 0; t < triangleCount; ++t) {
        visit(t, [&](int64_t bin) { ++lists.offsets[size_t(bin) + 1]; });
    }
    for (int64_t bin = 0; bin < binCount; ++bin) {
        const uint64_t next = uint64_t(lists.offsets[size_t(bin) + 1]) + lists.offsets[size_t(bin)];
        if (next > UINT32_MAX) {
            throw std::bad_alloc();
        }
        lists.offsets[size_t(bin) + 1] = uint32_t(next);
    }
    lists.indices.resize(lists.offsets.back());
    std::vector<uint32_t> cursor(lists.offsets.begin(), lists.offsets.end() - 1);
    for (size_t t = 0; t < triangleCount; ++t) {
        visit(t, [&](int64_t bin) { lists.indices[cursor[size_t(bin)]++] = uint32_t(t); });
    }
    return lists;
}

}  // namespace df
