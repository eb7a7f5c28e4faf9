#pragma once

// Integer cell keys of vertex positions and a flat map from key to the index
// of the first vertex that fell into the cell. Welding (a 0.001-unit grid)
// and decimation (a grid of the decimation cell) share them.

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace df {

struct CellKey {
    int64_t x = 0;
    int64_t y = 0;
    int64_t z = 0;
    bool operator==(const CellKey&) const = default;
};

inline uint64_t HashCellKey(const CellKey& key) {
    return (uint64_t(key.x) * 73856093u) ^ (uint64_t(key.y) * 19349663u) ^
           (uint64_t(key.z) * 83492791u);
}

// llround(value) for the welding grid; a value it cannot represent (not
// finite, or beyond the 64-bit range) gives the smallest 64-bit integer.
inline int64_t RoundedCoordinate(double value) {
    if (!(value > -9.2e18 && value < 9.2e18)) {
        return std::numeric_limits<int64_t>::min();
    }
    return int64_t(std::llround(value));
}

// floor(value) as a 32-bit cell coordinate; a value outside the 32-bit range
// (or NaN) gives the smallest 32-bit integer.
inline int32_t FloorCoordinate(float value) {
    const float floored = std::floor(value);
    if (!(floored >= -2147483648.0f && floored < 2147483648.0f)) {
        return std::numeric_limits<int32_t>::min();
    }
    return int32_t(floored);
}

// Open addressing with linear probing; grows to keep at most half full.
class CellKeyMap {
public:
    explicit CellKeyMap(size_t expected) { Rehash(Capacity(expected)); }

    // The value stored for the key; when there is none, stores and returns value.
    uint32_t FindOrInsert(const CellKey& key, uint32_t value) {
        if (2 * (size_ + 1) > values_.size()) {
            Rehash(values_.size() * 2);
        }
        size_t slot = Slot(key);
        while (values_[slot] != kEmpty) {
            if (keys_[slot] == key) {
                return values_[slot];
            }
            slot = (slot + 1) & mask_;
        }
        keys_[slot] = key;
        values_[slot] = value;
        ++size_;
        return value;
    }

private:
    static constexpr uint32_t kEmpty = std::numeric_limits<uint32_t>::max();

    static size_t Capacity(size_t expected) {
        size_t capacity = 16;
        while (capacity < 2 * expected) {
            capacity *= 2;
        }
        return capacity;
    }

    size_t Slot(const CellKey& key) const {
        // The key hash's low bits alone would crowd neighbouring cells.
        return size_t((HashCellKey(key) * 0x9E3779B97F4A7C15ull) >> shift_) & mask_;
    }

    void Rehash(size_t capacity) {
        std::vector<CellKey> oldKeys = std::move(keys_);
        std::vector<uint32_t> oldValues = std::move(values_);
        keys_.assign(capacity, CellKey{});
        values_.assign(capacity, kEmpty);
        mask_ = capacity - 1;
        shift_ = 64;
        for (size_t c = capacity; c > 1; c /= 2) {
            --shift_;
        }
        size_ = 0;
        for (size_t i = 0; i < oldValues.size(); ++i) {
            if (oldValues[i] != kEmpty) {
                FindOrInsert(oldKeys[i], oldValues[i]);
            }
        }
    }

    std::vector<CellKey> keys_;
    std::vector<uint32_t> values_;
    size_t mask_ = 0;
    int shift_ = 64;
    size_t size_ = 0;
};

}  // namespace df
