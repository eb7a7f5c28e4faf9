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

// The lattice points of one axis sure to send their candidates to one cell
// and to lie inside a box source on that axis, by cell, in index order.
class SureOnAxis {
public:
    // For the indices of one axis, which reach the cells `cells` and whose
    // positions span `span`, and a box of that centre and half-size on it.
    SureOnAxis(const std::vector<CellSpan>& cells, const AxisSpan& span, float centre, float half);

    int64_t Count(int64_t cell) const {
        const size_t c = size_t(cell - firstCell_);
        return start_[c + 1] - start_[c];
    }

    // Those of `cell` before `index`, and whether `index` is one of them.
    int64_t Before(int64_t cell, int32_t index) const {
        const size_t c = size_t(cell - firstCell_);
        const auto first = indices_.begin() + start_[c];
        return std::lower_bound(first, indices_.begin() + start_[c + 1], index) - first;
    }
    bool Holds(int64_t cell, int32_t index) const {
        const size_t c = size_t(cell - firstCell_);
        return std::binary_search(indices_.begin() + start_[c], indices_.begin() + start_[c + 1],
                                  index);
    }

    // The n-th of `cell`, counting from 0.
    int32_t Nth(int64_t cell, int64_t n) const {
        return indices_[size_t(start_[size_t(cell - firstCell_)] + n)];
    }

private:
    int64_t firstCell_ = 0;
    std::vector<int64_t> start_;
    std::vector<int32_t> indices_;
};

// The points of each row that may keep a candidate: those that can reach a
// cell the filter is open in. The open cells of each line of cells along x
// are found once, as bits, for all the rows that reach the line; a row's
// open cells are those of its lines together, and each open cell brings the
// points that reach it. Along a row the reached cells only move up, so those
// points form one run, and the runs of the open cells merge in order.
//
// A box source that keeps every point inside it also fills its open cells in
// lattice order: a point sure to land in a cell and to lie inside is a
// candidate there, whatever its draws. Once as many such points as a cell has
// room for come before a point, the cell is full when that point's candidate
// arrives, and the filter keeps none of it there. A point whose every
// reachable cell is closed or so filled is left out of the runs too: the
// first points to fill a cell are never left out, so the cells still fill
// before the points left out would have arrived.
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
        // The open cells of the row's lines, then those of them where no
        // cell of a line can fill from the points sure to land in it.
        bits.assign(2 * words_, 0);
        uint64_t* free = bits.data() + words_;
        for (int64_t cz = z_[k].first; cz <= z_[k].last; ++cz) {
            for (int64_t cy = y_[j].first; cy <= y_[j].last; ++cy) {
                const size_t line = size_t((cy - yFirst_) + linesAlongY_ * (cz - zFirst_));
                const uint64_t* open = openBits_.data() + line * words_;
                for (size_t w = 0; w < words_; ++w) {
                    bits[w] |= open[w];
                }
                if (filling_) {
                    const uint64_t* lineFree = freeBits_.data() + line * words_;
                    for (size_t w = 0; w < words_; ++w) {
                        free[w] |= lineFree[w];
                    }
                }
            }
        }
        CellSpan current{0, -2};
        for (size_t w = 0; w < words_; ++w) {
            for (uint64_t word = bits[w]; word != 0; word &= word - 1) {
                const size_t c = w * 64 + size_t(std::countr_zero(word));
                CellSpan points = pointsOf_[c];
                if (filling_ && points.first <= points.last && ((free[w] >> (c % 64)) & 1u) == 0) {
                    points.last = std::min(points.last, LastUnfilled(j, k, c));
                }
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
    // The last point of row (j, k) reaching cell column c whose candidate an
    // open cell it can reach may still keep.
    int64_t LastUnfilled(size_t j, size_t k, size_t c) const;

    int32_t length_ = 0;
    bool filtered_ = false;
    // Set for a box source that keeps every point inside it.
    bool filling_ = false;
    const uint8_t* counts_ = nullptr;
    int32_t limit_ = 0;
    int64_t cellsAlongX_ = 0;
    int64_t cellsAlongY_ = 0;
    std::vector<SureOnAxis> sure_;
    // Per line like the open bits: set where the cell is open and has room
    // for every point sure to land in it.
    std::vector<uint64_t> freeBits_;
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
