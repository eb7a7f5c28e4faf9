#pragma once

// The lattice points of a volume source whose candidates the emission filter
// may keep: those that can reach a cell it is open in. The others need not be
// built, only their draws taken.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "solver/EmissionLattice.h"
#include "solver/XorShift.h"

namespace df {

class ThreadPool;

// The largest uniform draw.
inline constexpr float kHighestUniform = UniformOf(0xFFFFFFu);

// The lowest and highest coordinate of each lattice index of a range.
struct AxisSpan {
    std::vector<float> lo;
    std::vector<float> hi;
};

inline AxisSpan SpanOf(const LatticeEmission& lattice, const LatticeRange& range,
                       float originOnAxis) {
    AxisSpan span;
    for (int64_t index = range.first; index <= range.last; ++index) {
        span.lo.push_back(lattice.AxisAt(index, 0.0f, originOnAxis));
        span.hi.push_back(lattice.AxisAt(index, kHighestUniform, originOnAxis));
    }
    return span;
}

// The cells one lattice index can send candidates to on one axis.
struct CellSpan {
    int64_t first = 0;
    int64_t last = -1;
};

// The points of each row that may keep a candidate: those that can reach a
// cell the filter is open in. The open cells of each line of cells along x
// are found once, as bits, for all the rows that reach the line; a row's
// open cells are those of its lines together, and each open cell brings the
// points that reach it. Along a row the reached cells only move up, so those
// points form one run, and the runs of the open cells merge in order.
class OpenPoints {
public:
    // Every point when the filter is null or a bound is not finite.
    OpenPoints(ThreadPool& pool, const LatticeEmission& lattice, const LatticeFilter* filter,
               const AxisSpan& xs, const AxisSpan& ys, const AxisSpan& zs);

    // Calls run(first, last) for each run of points of row (j, k), counted
    // from the box's first row and the row's first point, that may keep a
    // candidate, in order; `bits` is scratch.
    template <class Run>
    void ForEachRun(size_t j, size_t k, std::vector<uint64_t>& bits, Run&& run) const {
        if (!filtered_) {
            run(0, length_ - 1);
            return;
        }
        bits.assign(words_, 0);
        for (int64_t cz = z_[k].first; cz <= z_[k].last; ++cz) {
            for (int64_t cy = y_[j].first; cy <= y_[j].last; ++cy) {
                const uint64_t* line =
                    openBits_.data() +
                    size_t((cy - yFirst_) + linesAlongY_ * (cz - zFirst_)) * words_;
                for (size_t w = 0; w < words_; ++w) {
                    bits[w] |= line[w];
                }
            }
        }
        CellSpan current{0, -2};
        for (size_t w = 0; w < words_; ++w) {
            for (uint64_t word = bits[w]; word != 0; word &= word - 1) {
                const size_t c = w * 64 + size_t(std::countr_zero(word));
                const CellSpan& points = pointsOf_[c];
                if (points.first > points.last) {
                    continue;
                }
                if (points.first <= current.last + 1) {
                    current.last = std::max(current.last, points.last);
                    continue;
                }
                if (current.first <= current.last) {
                    run(int32_t(current.first), int32_t(current.last));
                }
                current = points;
            }
        }
        if (current.first <= current.last) {
            run(int32_t(current.first), int32_t(current.last));
        }
    }

private:
    int32_t length_ = 0;
    bool filtered_ = false;
    std::vector<CellSpan> y_;
    std::vector<CellSpan> z_;
    int64_t xFirst_ = 0;
    int64_t yFirst_ = 0;
    int64_t zFirst_ = 0;
    int64_t linesAlongY_ = 0;
    size_t words_ = 0;
    std::vector<CellSpan> pointsOf_;
    // One bit per cell of the x span of each line: set when open.
    std::vector<uint64_t> openBits_;
};

}  // namespace df
