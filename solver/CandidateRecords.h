#pragma once

// Storage for the emission's candidates that growing leaves unwritten. A
// source that fills a block builds millions of candidates in one substep on
// the pool; a std::vector<Particle> would first initialise every record on
// the calling thread (and fault in all of its fresh pages there), only for
// the builders to overwrite them. Here each record's memory is first written
// by the thread that builds it.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "solver/SolverRecords.h"

namespace df {

// An allocator whose containers grow without writing the new elements: a
// resize value-initialises nothing, so a trivial element holds whatever it
// is later given.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
    using value_type = T;

    UninitialisedAllocator() = default;
    template <class U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}

    template <class U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };

    template <class U>
    void construct(U* place) noexcept {
        ::new (static_cast<void*>(place)) U;
    }
    template <class U, class... Args>
    void construct(U* place, Args&&... args) {
        ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }
};

template <class T, class U>
bool operator==(const UninitialisedAllocator<T>&, const UninitialisedAllocator<U>&) {
    return true;
}

// A vector that grows without initialising its new elements.
template <class T>
using UninitialisedVector = std::vector<T, UninitialisedAllocator<T>>;

// The candidates of a substep, as the bytes of their particle records.
class CandidateRecords {
    static_assert(std::is_trivially_copyable_v<Particle>);

public:
    size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }

    // Grows or cuts the list; new records hold nothing until Set.
    void resize(size_t n) { records_.resize(n); }
    size_t capacity() const { return records_.capacity(); }
    // Empties the list and gives its storage back.
    void Release() { UninitialisedVector<Bytes>().swap(records_); }

    void Set(size_t index, const Particle& particle) {
        std::memcpy(&records_[index], static_cast<const void*>(&particle), sizeof(Particle));
    }

    Particle operator[](size_t index) const {
        Particle particle;
        std::memcpy(static_cast<void*>(&particle), &records_[index], sizeof(Particle));
        return particle;
    }

private:
    struct alignas(Particle) Bytes {
        unsigned char bytes[sizeof(Particle)];
    };
    UninitialisedVector<Bytes> records_;
};

}  // namespace df
