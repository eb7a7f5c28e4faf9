#pragma once

// Sizing of the stages' scratch lists that their users overwrite whole.

#include <cstddef>

namespace df {

// Sizes `list` to n elements whose values the caller then overwrites. A list
// that must grow gives its old storage back before it takes the new one, so
// the two never hold memory at once (a list as long as millions of particles
// would otherwise briefly take twice its size, only to copy values about to
// be overwritten), and it takes an eighth more than asked, so that a slowly
// growing particle count does not take new storage every substep.
template <class List>
void ResizeForOverwrite(List& list, size_t n) {
    if (n > list.capacity()) {
        List().swap(list);
        list.reserve(n + n / 8);
    }
    list.resize(n);
}

}  // namespace df
