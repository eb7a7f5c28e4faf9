/*
 * Wraps a std::vector behind int counts and indexes. Element access is unchecked, while Delete
 * ignores a bad start and SetCount treats a negative count as zero. Growth can move the storage,
 * which invalidates pointers from Addr and iterators.
 */
#pragma once
// Growable table of the SDK (a thin layer over std::vector).

#include <algorithm>
#include <vector>

template <typename T>
class Tab {
public:
    int Count() const { return static_cast<int>(items_.size()); }
    T& operator[](int i) { return items_[i]; }
    const T& operator[](int i) const { return items_[i]; }
    int Append(int num, const T* values, int = 0) {
        for (int i = 0; i < num; ++i)
            items_.push_back(values[i]);
        // The index of the first new element: appending 2 values to a table of 3 returns 3.
        return Count() - num;
    }
    int Append(const T& value) { return Append(1, &value); }
    int Delete(int start, int num) {
        if (start < 0 || start >= Count() || num <= 0)
            return Count();
        // A run past the end is cut short: start 2 and num 10 in a table of 5 removes 3.
        items_.erase(items_.begin() + start, items_.begin() + std::min(Count(), start + num));
        return Count();
    }
    void SetCount(int n) { items_.resize(n < 0 ? 0 : n); }
    void ZeroCount() { items_.clear(); }
    T* Addr(int i) { return &items_[i]; }
    auto begin() { return items_.begin(); }
    auto end() { return items_.end(); }

private:
    std::vector<T> items_;
};

class INode;
using INodeTab = Tab<INode*>;
