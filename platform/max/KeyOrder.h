#pragma once
// Keys handed over as a list (from a file, a script or a copy) are put in time
// order; of several keys at one time the last one given stays, whatever the
// number of keys. Between keys, values blend without overflow.

#include <algorithm>
#include <vector>

#include "platform/max/MaxTypes.h"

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

// Where t falls between two key times, 0 at `from`, 1 at `to`; times far
// apart differ by more than an int holds.
inline float KeyFraction(TimeValue from, TimeValue to, TimeValue t) {
    return static_cast<float>((static_cast<double>(t) - from) / (static_cast<double>(to) - from));
}

// a + (b - a) * u without the overflow of b - a for values far apart.
inline float KeyBlend(float a, float b, float u) {
    return static_cast<float>(static_cast<double>(a) +
                              (static_cast<double>(b) - static_cast<double>(a)) * u);
}
inline Point3 KeyBlend(const Point3& a, const Point3& b, float u) {
    return Point3(KeyBlend(a.x, b.x, u), KeyBlend(a.y, b.y, u), KeyBlend(a.z, b.z, u));
}
