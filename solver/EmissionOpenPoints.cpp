/*
 * Works out which lattice points of a volume source can be skipped because the filter would keep
 * none of their candidates. The OpenPoints constructor turns each axis's coordinates into spans of
 * reachable cells, inverts the x spans into the points per cell, and marks the open cells as bits,
 * with whole words for each line of cells along x. For a box source without acceptance draws it
 * also builds one SureOnAxis per axis, from which LastUnfilled finds where along a row a cell
 * becomes full. After construction the tables are only read.
 */
#include "solver/EmissionOpenPoints.h"

#include "solver/ThreadPool.h"

namespace df {

// Keeps the sure indices in one flat list, with start_ holding where each cell's part begins.
// `cells` must not be empty, since its front and back are read.
SureOnAxis::SureOnAxis(const std::vector<CellSpan>& cells, const AxisSpan& span, float centre,
                       float half)
    : firstCell_(cells.front().first) {
    start_.assign(size_t(cells.back().last - firstCell_ + 2), 0);
    // Cells only move up with the index: each cell's sure indices are
    // counted, then listed in index order.
    for (size_t index = 0; index < cells.size(); ++index) {
        const CellSpan& reach = cells[index];
        // The cells include the motion up to birth, while the span holds the positions before it,
        // which the shape is tested on. An index is sure only when both hold whatever the draw.
        if (reach.first == reach.last &&
            VolumeShape::AxisFate(span.lo[index], span.hi[index], centre, half) ==
                PointFate::kInside) {
            // Counted one slot up, so the sums below leave each cell's beginning in its own slot:
            // counts 2, 0, 3 are stored as 0, 2, 0, 3 and become 0, 2, 2, 5.
            ++start_[size_t(reach.first - firstCell_) + 1];
            indices_.push_back(int32_t(index));
        }
    }
    for (size_t c = 1; c < start_.size(); ++c) {
        start_[c] += start_[c - 1];
    }
}

// Takes the furthest point over all the column's cells the row reaches, since a point must stay
// while any of them may keep it. The result is -1 when each is closed or already full, which
// empties the column's run in ForEachRun.
int64_t OpenPoints::LastUnfilled(size_t j, size_t k, size_t c) const {
    const SureOnAxis& sureX = sure_[0];
    const SureOnAxis& sureY = sure_[1];
    const SureOnAxis& sureZ = sure_[2];
    const int64_t cx = xFirst_ + int64_t(c);
    const int64_t inCellX = sureX.Count(cx);
    int64_t last = -1;
    for (int64_t cz = z_[k].first; cz <= z_[k].last; ++cz) {
        const bool sureZHere = sureZ.Holds(cz, int32_t(k));
        const int64_t beforeZ = sureZ.Before(cz, int32_t(k));
        for (int64_t cy = y_[j].first; cy <= y_[j].last; ++cy) {
            const uint64_t* line =
                openBits_.data() + size_t((cy - yFirst_) + linesAlongY_ * (cz - zFirst_)) * words_;
            if (((line[c / 64] >> (c % 64)) & 1u) == 0) {
                continue;
            }
            if (((freeBits_[size_t(line - openBits_.data()) + c / 64] >> (c % 64)) & 1u) != 0) {
                return pointsOf_[c].last;
            }
            const int64_t room =
                limit_ - int64_t(counts_[size_t(cx + cellsAlongX_ * (cy + cellsAlongY_ * cz))]);
            // The sure points of the cell in the layers and rows before
            // this row's.
            const int64_t filled = beforeZ * sureY.Count(cy) * inCellX +
                                   (sureZHere ? sureY.Before(cy, int32_t(j)) * inCellX : 0);
            if (filled >= room) {
                continue;
            }
            // The row is certain to fill the cell only if it is sure on y and z too. With room 6,
            // 4 filled before and 3 sure points on x, the last 2 places end at Nth(cx, 1); later
            // points find the cell full.
            if (sureZHere && sureY.Holds(cy, int32_t(j)) && room - filled <= inCellX) {
                last = std::max<int64_t>(last, sureX.Nth(cx, room - filled - 1));
                continue;
            }
            // Filling within this row is not certain, so no point can be cut, and no other cell
            // could give a later one.
            return pointsOf_[c].last;
        }
    }
    return last;
}

// Each early return leaves filtered_ false, so ForEachRun then hands out whole rows and reads none
// of the partly built tables.
OpenPoints::OpenPoints(ThreadPool& pool, const LatticeEmission& lattice,
                       const LatticeFilter* filter, const AxisSpan& xs, const AxisSpan& ys,
                       const AxisSpan& zs)
    : length_(int32_t(xs.lo.size())) {
    if (filter == nullptr || xs.lo.empty() || ys.lo.empty() || zs.lo.empty()) {
        return;
    }
    const EmissionGrid& grid = filter->grid;
    // Each axis of a position reaches its own cells, so the other two
    // axes' coordinates only need to be finite.
    const Vec3 anyLo(xs.lo.front(), ys.lo.front(), zs.lo.front());
    const Vec3 anyHi(xs.hi.front(), ys.hi.front(), zs.hi.front());
    // The cells of every index of one axis; false when a bound is not
    // finite.
    auto cellsOn = [&](float Vec3::*axis, const AxisSpan& span, int32_t cells,
                       std::vector<CellSpan>& out) {
        for (size_t index = 0; index < span.lo.size(); ++index) {
            Vec3 lo = anyLo;
            Vec3 hi = anyHi;
            lo.*axis = span.lo[index];
            hi.*axis = span.hi[index];
            Vec3 low;
            Vec3 high;
            if (!lattice.Reach(lo, hi, low, high)) {
                return false;
            }
            const float origin = grid.origin.*axis;
            out.push_back({EmissionGrid::CellAxis(low.*axis, origin, grid.inverseDx, cells),
                           EmissionGrid::CellAxis(high.*axis, origin, grid.inverseDx, cells)});
        }
        return true;
    };
    std::vector<CellSpan> x;
    if (!cellsOn(&Vec3::x, xs, grid.nx, x) || !cellsOn(&Vec3::y, ys, grid.ny, y_) ||
        !cellsOn(&Vec3::z, zs, grid.nz, z_)) {
        return;
    }
    // The first and last indices bound the cells of all the others.
    xFirst_ = x.front().first;
    const int64_t width = x.back().last - xFirst_ + 1;
    words_ = size_t((width + 63) / 64);
    // The points reaching each cell of the span.
    pointsOf_.assign(size_t(width), CellSpan{});
    for (int64_t c = 0; c < width; ++c) {
        const int64_t cell = xFirst_ + c;
        // Both ends of the spans rise with the index, which the binary searches rely on. Spans {0,
        // 0} and {2, 2} give cell 1 the empty pair {1, 0}, which ForEachRun skips.
        pointsOf_[size_t(c)] = {
            std::partition_point(x.begin(), x.end(),
                                 [&](const CellSpan& s) { return s.last < cell; }) -
                x.begin(),
            std::partition_point(x.begin(), x.end(),
                                 [&](const CellSpan& s) { return s.first <= cell; }) -
                x.begin() - 1};
    }
    yFirst_ = y_.front().first;
    zFirst_ = z_.front().first;
    linesAlongY_ = y_.back().last - yFirst_ + 1;
    const int64_t lineCount = linesAlongY_ * (z_.back().last - zFirst_ + 1);
    openBits_.assign(size_t(lineCount) * words_, 0);
    const ClosedCells& closed = filter->closed;
    const VolumeShape& shape = lattice.shape;
    // An acceptance draw could drop a point counted as sure, and a sphere's test cannot be settled
    // one axis at a time.
    filling_ = !shape.sphere && !(lattice.acceptance < 1.0f);
    if (filling_) {
        // Not copied: LastUnfilled reads these counts later, so they must outlive this object and
        // stay unchanged.
        counts_ = closed.counts;
        limit_ = closed.limit;
        cellsAlongX_ = grid.nx;
        cellsAlongY_ = grid.ny;
        sure_.reserve(3);
        sure_.emplace_back(x, xs, shape.centre.x, shape.halfSize.x);
        sure_.emplace_back(y_, ys, shape.centre.y, shape.halfSize.y);
        sure_.emplace_back(z_, zs, shape.centre.z, shape.halfSize.z);
        freeBits_.assign(size_t(lineCount) * words_, 0);
    }
    auto findOpen = [&](int32_t begin, int32_t end) {
        for (int64_t line = begin; line < end; ++line) {
            const int64_t cy = yFirst_ + line % linesAlongY_;
            const int64_t cz = zFirst_ + line / linesAlongY_;
            const size_t base = size_t(int64_t(grid.nx) * (cy + int64_t(grid.ny) * cz) + xFirst_);
            // Each line has its own words, so threads working on different lines do not write to
            // the same one.
            uint64_t* bits = openBits_.data() + size_t(line) * words_;
            // Sure points on y and z for this line's cells.
            const int64_t sureYZ = filling_ ? sure_[1].Count(cy) * sure_[2].Count(cz) : 0;
            for (int64_t c = 0; c < width; ++c) {
                if (closed.Closed(base + size_t(c))) {
                    continue;
                }
                const uint64_t bit = uint64_t(1) << (c % 64);
                bits[c / 64] |= bit;
                // A cell with room for all its sure points never fills
                // from them.
                if (filling_ && int64_t(limit_) - int64_t(counts_[base + size_t(c)]) >=
                                    sureYZ * sure_[0].Count(xFirst_ + c)) {
                    freeBits_[size_t(line) * words_ + size_t(c / 64)] |= bit;
                }
            }
        }
    };
    pool.ParallelFor(int32_t(lineCount), findOpen);
    filtered_ = true;
}

}  // namespace df
