#pragma once

// How the backend's device arrays are allocated and grown. Arrays grow
// geometrically and never shrink, so steady-state frames allocate nothing;
// contents are not kept across a growth unless the caller copies them.

#include <cstdint>
#include <limits>

#include "platform/cuda/CudaCompat.h"

namespace df {

enum class Growth {
    kDouble,       // twice the needed count
    kOneAndAHalf,  // one and a half times the needed count (level-set points)
    kExact,        // exactly the needed count
};

constexpr uint64_t GrownCapacity(Growth growth, uint64_t needed) {
    switch (growth) {
        case Growth::kDouble:
            return needed * 2;
        case Growth::kOneAndAHalf:
            return needed + needed / 2;
        case Growth::kExact:
            return needed;
    }
    return needed;
}

// The device never holds more liquid particles than this.
inline constexpr uint64_t kDeviceParticleLimit = 8000000;

// Particle capacity for an upload of `count` particles: twice the count up
// to a million, a quarter more above, and at least 4096.
constexpr uint64_t ParticleUploadCapacity(uint64_t count) {
    const uint64_t grown = count <= 1000000 ? count * 2 : count + count / 4;
    return grown < 4096 ? 4096 : grown;
}

// Particle capacity when `added` emitted particles join `count` live ones.
constexpr uint64_t ParticleEmissionCapacity(uint64_t capacity, uint64_t count, uint64_t added) {
    const uint64_t doubled = capacity * 2;
    const uint64_t needed = count + added * 2;
    return doubled > needed ? doubled : needed;
}

// Particle capacity wanted before an ocean spawn of `spawned` particles,
// capped at the device limit (it may then not exceed the old capacity).
constexpr uint64_t ParticleSpawnCapacity(uint64_t capacity, uint64_t count, uint64_t spawned) {
    const uint64_t needed = count + spawned;
    const uint64_t quarterMore = capacity + capacity / 4;
    const uint64_t want = needed > quarterMore ? needed : quarterMore;
    return want < kDeviceParticleLimit ? want : kDeviceParticleLimit;
}

// Allocates `count` elements; null and false when the runtime refuses or the
// byte size does not fit.
template <class T>
bool AllocateDeviceArray(T*& array, uint64_t count) {
    array = nullptr;
    if (count > std::numeric_limits<size_t>::max() / sizeof(T)) {
        return false;
    }
    if (cudaMalloc(reinterpret_cast<void**>(&array), size_t(count) * sizeof(T)) != cudaSuccess) {
        array = nullptr;
        return false;
    }
    return true;
}

template <class T>
void FreeDeviceArray(T*& array) {
    cudaFree(array);
    array = nullptr;
}

// Makes `array` hold at least `needed` elements, replacing a smaller one by a
// new array of GrownCapacity(growth, needed) elements (old contents dropped).
// On failure the array is null, the capacity 0 and the result false; the
// next call tries again.
template <class T>
bool EnsureDeviceCapacity(T*& array, uint64_t& capacity, uint64_t needed, Growth growth) {
    if (array != nullptr && capacity >= needed) {
        return true;
    }
    FreeDeviceArray(array);
    capacity = 0;
    const uint64_t want = GrownCapacity(growth, needed);
    if (!AllocateDeviceArray(array, want)) {
        return false;
    }
    capacity = want;
    return true;
}

// Allocates an array whose size the grid fixes, at its first use.
template <class T>
bool EnsureDeviceArrayOnce(T*& array, uint64_t count) {
    return array != nullptr || AllocateDeviceArray(array, count);
}

}  // namespace df
