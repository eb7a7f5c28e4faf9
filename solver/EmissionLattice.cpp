#include "solver/EmissionLattice.h"

#include <climits>
#include <utility>

#include "solver/ThreadPool.h"
#include "solver/XorShiftJump.h"

namespace df {

namespace {

// The largest uniform draw.
constexpr float kHighestUniform = float(0xFFFFFF) / 16777216.0f;

// Rows built together: their draws come from independent generator states,
// which the processor advances side by side instead of one after another.
constexpr int32_t kRowsAtOnce = 8;

// Draws and candidates of one lattice row, and of the run of its points that
// is built.
struct RowTally {
    // -1 while the draws depend on the points' own draws.
    int64_t draws = 0;
    int64_t candidates = 0;
    // The built points, counted from the row's first point; none when
    // lastBuilt < firstBuilt.
    int32_t firstBuilt = 0;
    int32_t lastBuilt = -1;
    // Draws before the first built point, and draws and candidates of the
    // built points.
    int64_t drawsBefore = 0;
    int64_t builtDraws = 0;
    int64_t builtCandidates = 0;

    bool Builds() const { return firstBuilt <= lastBuilt && builtCandidates > 0; }
};

// The jumps of the draw counts met so far: the rows of a box all take the
// same number of draws, those of a sphere a few different ones. Past a
// handful of counts a jump is taken by its powers of two instead.
class JumpCache {
public:
    uint32_t Jump(uint32_t state, int64_t draws) {
        for (const auto& [length, jump] : jumps_) {
            if (length == draws) {
                return jump.Apply(state);
            }
        }
        if (jumps_.size() >= kCachedCounts) {
            return XorShiftJump::Advance(state, uint64_t(draws));
        }
        jumps_.emplace_back(draws, XorShiftJump::Steps(uint64_t(draws)));
        return jumps_.back().second.Apply(state);
    }

private:
    static constexpr size_t kCachedCounts = 16;
    std::vector<std::pair<int64_t, XorShiftJump>> jumps_;
};

// The lowest and highest coordinate of each lattice index of a range.
struct AxisSpan {
    std::vector<float> lo;
    std::vector<float> hi;
};

AxisSpan SpanOf(const LatticeEmission& lattice, const LatticeRange& range, float originOnAxis) {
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
// cell the filter is open in. Along a row the reached cells only move up, so
// the points reaching the row's first to last open cell form one run; the
// open cells of each line of cells along x are found once for all the rows
// that reach the line.
class OpenPoints {
public:
    // Every point when the filter is null or a bound is not finite.
    OpenPoints(ThreadPool& pool, const LatticeEmission& lattice, const LatticeFilter* filter,
               const AxisSpan& xs, const AxisSpan& ys, const AxisSpan& zs) {
        if (filter == nullptr || xs.lo.empty() || ys.lo.empty() || zs.lo.empty()) {
            return;
        }
        const EmissionGrid& grid = filter->grid;
        // Each axis of a position reaches its own cells, so the other two
        // axes' coordinates only need to be finite.
        const Vec3 anyLo(xs.lo.front(), ys.lo.front(), zs.lo.front());
        const Vec3 anyHi(xs.hi.front(), ys.hi.front(), zs.hi.front());
        Vec3 low;
        Vec3 high;
        for (size_t i = 0; i < xs.lo.size(); ++i) {
            if (!lattice.Reach(Vec3(xs.lo[i], anyLo.y, anyLo.z), Vec3(xs.hi[i], anyHi.y, anyHi.z),
                               low, high)) {
                return;
            }
            x_.push_back({EmissionGrid::CellAxis(low.x, grid.origin.x, grid.inverseDx, grid.nx),
                          EmissionGrid::CellAxis(high.x, grid.origin.x, grid.inverseDx, grid.nx)});
        }
        for (size_t j = 0; j < ys.lo.size(); ++j) {
            if (!lattice.Reach(Vec3(anyLo.x, ys.lo[j], anyLo.z), Vec3(anyHi.x, ys.hi[j], anyHi.z),
                               low, high)) {
                return;
            }
            y_.push_back({EmissionGrid::CellAxis(low.y, grid.origin.y, grid.inverseDx, grid.ny),
                          EmissionGrid::CellAxis(high.y, grid.origin.y, grid.inverseDx, grid.ny)});
        }
        for (size_t k = 0; k < zs.lo.size(); ++k) {
            if (!lattice.Reach(Vec3(anyLo.x, anyLo.y, zs.lo[k]), Vec3(anyHi.x, anyHi.y, zs.hi[k]),
                               low, high)) {
                return;
            }
            z_.push_back({EmissionGrid::CellAxis(low.z, grid.origin.z, grid.inverseDx, grid.nz),
                          EmissionGrid::CellAxis(high.z, grid.origin.z, grid.inverseDx, grid.nz)});
        }
        // The first and last indices bound the cells of all the others.
        const CellSpan xCells{x_.front().first, x_.back().last};
        yFirst_ = y_.front().first;
        zFirst_ = z_.front().first;
        linesAlongY_ = y_.back().last - yFirst_ + 1;
        const int64_t lineCount = linesAlongY_ * (z_.back().last - zFirst_ + 1);
        lines_.assign(size_t(lineCount), CellSpan{});
        const ClosedCells& closed = filter->closed;
        auto findOpen = [&](int32_t begin, int32_t end) {
            for (int64_t line = begin; line < end; ++line) {
                const int64_t cy = yFirst_ + line % linesAlongY_;
                const int64_t cz = zFirst_ + line / linesAlongY_;
                const size_t base = size_t(int64_t(grid.nx) * (cy + int64_t(grid.ny) * cz));
                CellSpan open{xCells.last + 1, xCells.first - 1};
                for (int64_t cx = xCells.first; cx <= xCells.last; ++cx) {
                    if (!closed.Closed(base + size_t(cx))) {
                        open.first = cx;
                        break;
                    }
                }
                for (int64_t cx = xCells.last; cx >= open.first; --cx) {
                    if (!closed.Closed(base + size_t(cx))) {
                        open.last = cx;
                        break;
                    }
                }
                lines_[size_t(line)] = open;
            }
        };
        pool.ParallelFor(int32_t(lineCount), findOpen);
        filtered_ = true;
    }

    // The run of points of row (j, k), counted from the box's first row and
    // the row's first point, that may keep a candidate.
    void Of(size_t j, size_t k, int32_t length, int32_t& first, int32_t& last) const {
        first = 0;
        last = length - 1;
        if (!filtered_) {
            return;
        }
        CellSpan open{INT64_MAX, -1};
        for (int64_t cz = z_[k].first; cz <= z_[k].last; ++cz) {
            for (int64_t cy = y_[j].first; cy <= y_[j].last; ++cy) {
                const CellSpan& line =
                    lines_[size_t((cy - yFirst_) + linesAlongY_ * (cz - zFirst_))];
                if (line.first <= line.last) {
                    open.first = std::min(open.first, line.first);
                    open.last = std::max(open.last, line.last);
                }
            }
        }
        // The first point reaching up to the first open cell, and the last
        // one reaching down to the last.
        first =
            int32_t(std::partition_point(x_.begin(), x_.end(),
                                         [&](const CellSpan& s) { return s.last < open.first; }) -
                    x_.begin());
        last =
            int32_t(std::partition_point(x_.begin(), x_.end(),
                                         [&](const CellSpan& s) { return s.first <= open.last; }) -
                    x_.begin()) -
            1;
    }

private:
    bool filtered_ = false;
    std::vector<CellSpan> x_;
    std::vector<CellSpan> y_;
    std::vector<CellSpan> z_;
    int64_t yFirst_ = 0;
    int64_t zFirst_ = 0;
    int64_t linesAlongY_ = 0;
    // The first and last open cell of each line of cells along x.
    std::vector<CellSpan> lines_;
};

// A box's points along x by their test on x, as running sums: a row whose y
// and z tests are known takes its draws from these without testing its
// points one by one.
struct BoxAxisSums {
    // Before point i, at [i]: the points inside and outside on x, and the
    // draws the points take when y and z hold them inside.
    std::vector<int64_t> inside;
    std::vector<int64_t> outside;
    std::vector<int64_t> draws;
    // Some point's draws depend on its own draws even inside on y and z.
    bool unknown = false;
};

BoxAxisSums SumsAlongX(const LatticeEmission& lattice, const AxisSpan& xs) {
    const VolumeShape& shape = lattice.shape;
    BoxAxisSums sums;
    sums.inside.push_back(0);
    sums.outside.push_back(0);
    sums.draws.push_back(0);
    for (size_t i = 0; i < xs.lo.size(); ++i) {
        const PointFate fate =
            VolumeShape::AxisFate(xs.lo[i], xs.hi[i], shape.centre.x, shape.halfSize.x);
        const int64_t draws = fate == PointFate::kDepends ? -1 : lattice.DrawsOf(fate);
        sums.unknown = sums.unknown || draws < 0;
        sums.inside.push_back(sums.inside.back() + (fate == PointFate::kInside ? 1 : 0));
        sums.outside.push_back(sums.outside.back() + (fate == PointFate::kOutside ? 1 : 0));
        sums.draws.push_back(sums.draws.back() + std::max<int64_t>(draws, 0));
    }
    return sums;
}

// A box row's draws and candidates from its y and z tests, as the sum of its
// points' DrawsOf(BoxFate(x, y, z)) gives them; the built run is set.
void TallyBoxRow(const LatticeEmission& lattice, const BoxAxisSums& xs, PointFate yFate,
                 PointFate zFate, RowTally& t) {
    const int64_t length = int64_t(xs.inside.size()) - 1;
    const int64_t outsideDraws = lattice.DrawsOf(PointFate::kOutside);
    const size_t first = size_t(t.firstBuilt);
    const size_t end = size_t(std::max(t.lastBuilt + 1, t.firstBuilt));
    const bool eachInside = yFate == PointFate::kInside && zFate == PointFate::kInside;
    const bool allOutside = yFate == PointFate::kOutside || zFate == PointFate::kOutside ||
                            (!eachInside && xs.outside.back() == length);
    if (allOutside) {
        t.draws = length * outsideDraws;
        t.drawsBefore = int64_t(first) * outsideDraws;
        t.builtDraws = int64_t(end - first) * outsideDraws;
        return;
    }
    if (!eachInside || xs.unknown) {
        t.draws = -1;
        return;
    }
    // Inside on y and z: each point's test is its test on x.
    t.draws = xs.draws.back();
    t.candidates = xs.inside.back();
    t.drawsBefore = xs.draws[first];
    t.builtDraws = xs.draws[end] - xs.draws[first];
    t.builtCandidates = xs.inside[end] - xs.inside[first];
}

}  // namespace

bool EmitLatticeRows(ThreadPool& pool, const LatticeEmission& lattice, const LatticeRange& rx,
                     const LatticeRange& ry, const LatticeRange& rz, int64_t budget,
                     uint32_t& state, CandidateList& out, const LatticeFilter* filter) {
    const int64_t rowLength = rx.Count();
    const int64_t rowsPerSlice = ry.Count();
    const int64_t rowCount = rowsPerSlice * rz.Count();
    if (rowCount == 0 || rowLength == 0) {
        return true;
    }
    // The bounds of a point's position assume a positive spacing, and the
    // pool's loops count rows and points in 32 bits.
    if (!(lattice.h > 0.0f) || rowCount > INT32_MAX / kRowsAtOnce || rowLength > INT32_MAX - 1) {
        return false;
    }
    auto rowJ = [&](int64_t row) { return ry.first + row % rowsPerSlice; };
    auto rowK = [&](int64_t row) { return rz.first + row / rowsPerSlice; };
    const AxisSpan xs = SpanOf(lattice, rx, lattice.origin.x);
    const AxisSpan ys = SpanOf(lattice, ry, lattice.origin.y);
    const AxisSpan zs = SpanOf(lattice, rz, lattice.origin.z);
    const VolumeShape& shape = lattice.shape;
    const BoxAxisSums xSums = SumsAlongX(lattice, xs);
    const OpenPoints open(pool, lattice, filter, xs, ys, zs);

    // Each row's run of points that may keep a candidate, and the rows whose
    // points all have a known test.
    std::vector<RowTally> tallies(static_cast<size_t>(rowCount));
    auto tally = [&](int32_t begin, int32_t end) {
        for (int64_t row = begin; row < end; ++row) {
            const size_t j = size_t(rowJ(row) - ry.first);
            const size_t k = size_t(rowK(row) - rz.first);
            RowTally& t = tallies[size_t(row)];
            open.Of(j, k, int32_t(rowLength), t.firstBuilt, t.lastBuilt);
            const PointFate yFate =
                VolumeShape::AxisFate(ys.lo[j], ys.hi[j], shape.centre.y, shape.halfSize.y);
            const PointFate zFate =
                VolumeShape::AxisFate(zs.lo[k], zs.hi[k], shape.centre.z, shape.halfSize.z);
            if (!shape.sphere) {
                TallyBoxRow(lattice, xSums, yFate, zFate, t);
                continue;
            }
            for (int64_t i = 0; i < rowLength; ++i) {
                const PointFate fate = shape.FateOver(Vec3(xs.lo[size_t(i)], ys.lo[j], zs.lo[k]),
                                                      Vec3(xs.hi[size_t(i)], ys.hi[j], zs.hi[k]));
                const int64_t draws = fate == PointFate::kDepends ? -1 : lattice.DrawsOf(fate);
                if (draws < 0) {
                    t.draws = -1;
                    break;
                }
                const int64_t candidates = fate == PointFate::kInside ? 1 : 0;
                if (i < t.firstBuilt) {
                    t.drawsBefore += draws;
                } else if (i <= t.lastBuilt) {
                    t.builtDraws += draws;
                    t.builtCandidates += candidates;
                }
                t.draws += draws;
                t.candidates += candidates;
            }
        }
    };
    pool.ParallelFor(int32_t(rowCount), tally);

    // In lattice order, every row's state at its first built point and its
    // candidates' place in the output: known rows jump, the others draw
    // through. Only built rows take places.
    std::vector<uint32_t> starts(static_cast<size_t>(rowCount));
    std::vector<int64_t> offsets(static_cast<size_t>(rowCount));
    std::vector<int32_t> builtRows;
    builtRows.reserve(size_t(rowCount));
    JumpCache jumps;
    uint32_t running = state;
    int64_t total = 0;
    int64_t built = 0;
    int64_t mostDraws = 0;
    Particle scratch;
    for (int64_t row = 0; row < rowCount; ++row) {
        RowTally& t = tallies[size_t(row)];
        if (t.draws >= 0) {
            if (t.Builds()) {
                starts[size_t(row)] = jumps.Jump(running, t.drawsBefore);
            }
            running = jumps.Jump(running, t.draws);
        } else {
            const int64_t j = rowJ(row);
            const int64_t k = rowK(row);
            int64_t draws = 0;
            auto next = [&] {
                ++draws;
                running = XorShift32(running);
                return UniformOf(running);
            };
            // The test pass may have stopped part-way through the row.
            t.candidates = 0;
            t.builtCandidates = 0;
            t.builtDraws = 0;
            for (int64_t i = 0; i < rowLength; ++i) {
                const bool builtPoint = i >= t.firstBuilt && i <= t.lastBuilt;
                const int64_t drawsBefore = draws;
                if (i == t.firstBuilt) {
                    starts[size_t(row)] = running;
                }
                const bool kept = lattice.Point(next, rx.first + i, j, k, scratch);
                t.candidates += kept ? 1 : 0;
                if (builtPoint) {
                    t.builtCandidates += kept ? 1 : 0;
                    t.builtDraws += draws - drawsBefore;
                }
            }
            t.draws = draws;
        }
        total += t.candidates;
        if (t.Builds()) {
            builtRows.push_back(int32_t(row));
            offsets[size_t(row)] = built;
            built += t.builtCandidates;
            mostDraws = std::max(mostDraws, t.builtDraws);
        }
    }
    if (total >= budget) {
        return false;
    }

    const size_t first = out.Grow(size_t(built));
    const int64_t builtCount = int64_t(builtRows.size());
    const int32_t groups = int32_t((builtCount + kRowsAtOnce - 1) / kRowsAtOnce);
    auto build = [&](int32_t begin, int32_t end) {
        // Draw s of lane r at draws[s * kRowsAtOnce + r].
        std::vector<uint32_t> draws(size_t(mostDraws) * kRowsAtOnce);
        for (int64_t group = begin; group < end; ++group) {
            const int64_t firstLane = group * kRowsAtOnce;
            const int64_t lanes = std::min<int64_t>(kRowsAtOnce, builtCount - firstLane);
            uint32_t lane[kRowsAtOnce] = {};
            for (int64_t r = 0; r < lanes; ++r) {
                lane[r] = starts[size_t(builtRows[size_t(firstLane + r)])];
            }
            for (int64_t s = 0; s < mostDraws; ++s) {
                for (int32_t r = 0; r < kRowsAtOnce; ++r) {
                    lane[r] = XorShift32(lane[r]);
                }
                for (int32_t r = 0; r < kRowsAtOnce; ++r) {
                    draws[size_t(s) * kRowsAtOnce + size_t(r)] = lane[r];
                }
            }
            for (int64_t r = 0; r < lanes; ++r) {
                const int64_t row = builtRows[size_t(firstLane + r)];
                const RowTally& t = tallies[size_t(row)];
                const int64_t j = rowJ(row);
                const int64_t k = rowK(row);
                const uint32_t* drawn = draws.data() + r;
                auto next = [&drawn] {
                    const float u = UniformOf(*drawn);
                    drawn += kRowsAtOnce;
                    return u;
                };
                size_t slot = first + size_t(offsets[size_t(row)]);
                Particle candidate;
                for (int64_t i = rx.first + t.firstBuilt; i <= rx.first + t.lastBuilt; ++i) {
                    if (lattice.Point(next, i, j, k, candidate)) {
                        out.Put(slot++, candidate);
                    }
                }
            }
        }
    };
    pool.ParallelFor(groups, build);
    state = running;
    return true;
}

}  // namespace df
