#pragma once

// The change hash of a collider list: FNV-1a over whole 64-bit words of the
// raw triangle bytes, seeded with the triangle count. Corners and velocities
// both take part, so a moving collider hashes differently every frame.

#include <cstdint>
#include <cstring>
#include <vector>

#include "solver/SolverRecords.h"

namespace df {

inline uint64_t HashColliderTriangles(const std::vector<ColliderTri>& colliders) {
    constexpr uint64_t kOffsetBasis = 0xCBF29CE484222325ull;
    constexpr uint64_t kPrime = 0x100000001B3ull;
    static_assert(sizeof(ColliderTri) % sizeof(uint64_t) == 0);
    uint64_t h = (uint64_t(colliders.size()) ^ kOffsetBasis) * kPrime;
    const auto* bytes = reinterpret_cast<const unsigned char*>(colliders.data());
    const size_t wordCount = colliders.size() * (sizeof(ColliderTri) / sizeof(uint64_t));
    for (size_t i = 0; i < wordCount; ++i) {
        uint64_t word;
        std::memcpy(&word, bytes + i * sizeof(uint64_t), sizeof word);
        h = (h ^ word) * kPrime;
    }
    return h;
}

}  // namespace df
