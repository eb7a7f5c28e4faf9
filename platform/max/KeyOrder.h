#pragma once
// Keys handed over as a list (from a file, a script or a copy) are put in time
// order; of several keys at one time the last one given stays, whatever the
// number of keys.

#include <algorithm>
#include <vector>

template <class Key>
void OrderKeysKeepingLast(std::vector<Key>& keys) {
    std::stable_sort(keys.begin(), keys.end(),
                     [](const Key& a, const Key& b) { return a.time < b.time; });
    size_t kept = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i + 1 < keys.size() && keys[i + 1].time == keys[i].time)
            continue;
        if (kept != i)
            keys[kept] = std::move(keys[i]);
        ++kept;
    }
    keys.resize(kept);
}
