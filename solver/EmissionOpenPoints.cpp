#include "solver/EmissionOpenPoints.h"

#include "solver/ThreadPool.h"

namespace df {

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
    auto findOpen = [&](int32_t begin, int32_t end) {
        for (int64_t line = begin; line < end; ++line) {
            const int64_t cy = yFirst_ + line % linesAlongY_;
            const int64_t cz = zFirst_ + line / linesAlongY_;
            const size_t base = size_t(int64_t(grid.nx) * (cy + int64_t(grid.ny) * cz) + xFirst_);
            uint64_t* bits = openBits_.data() + size_t(line) * words_;
            for (int64_t c = 0; c < width; ++c) {
                if (!closed.Closed(base + size_t(c))) {
                    bits[c / 64] |= uint64_t(1) << (c % 64);
                }
            }
        }
    };
    pool.ParallelFor(int32_t(lineCount), findOpen);
    filtered_ = true;
}

}  // namespace df
