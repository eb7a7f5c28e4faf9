#include "solver/EmissionLattice.h"

#include "solver/EmissionOpenPoints.h"

#include <climits>
#include <utility>

#include "solver/ThreadPool.h"
#include "solver/XorShiftJump.h"

namespace df {

namespace {

// Rows built together: their draws come from independent generator states,
// which the processor advances side by side instead of one after another.
constexpr int32_t kRowsAtOnce = 8;

// Draws and candidates of one lattice row. Rows and runs are made in lists
// that grow unwritten, each written in full by the pass over its row on the
// pool, so neither has defaults.
struct RowTally {
    // -1 while the draws depend on the points' own draws.
    int64_t draws;
    int64_t candidates;
    // The row's runs of built points, at [firstRun, firstRun + runs) of the
    // box's list.
    int64_t firstRun;
    int32_t runs;
    // Where the tally left the row's runs: the list of the stretch of rows
    // from `stretch`, from `found` on.
    int32_t stretch;
    int64_t found;
};

// The first and last points of a run of a row.
struct RunSpan {
    int32_t first = 0;
    int32_t last = -1;
};

// A run of points of a row that is built, counted from the row's first point.
struct PointRun {
    int32_t row;
    int32_t first;
    int32_t last;
    // The state at the run's first point: `skip` draws after `anchor`.
    uint32_t anchor;
    int64_t skip;
    // Draws of the row's points before the run, and the run's own draws and
    // candidates.
    int64_t drawsBefore;
    int64_t draws;
    int64_t candidates;
    // The place of its first candidate in the output.
    int64_t offset;
};

// A box's points along x by their test on x, as running sums: a row whose y
// and z tests are known takes its draws from these without testing its
// points one by one.
struct BoxAxisSums {
    // Before point i, at [i]: the points inside on x, and the draws the
    // points take when y and z hold them inside.
    std::vector<int64_t> inside;
    std::vector<int64_t> draws;
    int64_t outside = 0;
    // Some point's draws depend on its own draws even inside on y and z.
    bool unknown = false;
};

BoxAxisSums SumsAlongX(const LatticeEmission& lattice, const AxisSpan& xs) {
    const VolumeShape& shape = lattice.shape;
    BoxAxisSums sums;
    sums.inside.push_back(0);
    sums.draws.push_back(0);
    for (size_t i = 0; i < xs.lo.size(); ++i) {
        const PointFate fate =
            VolumeShape::AxisFate(xs.lo[i], xs.hi[i], shape.centre.x, shape.halfSize.x);
        const int64_t draws = fate == PointFate::kDepends ? -1 : lattice.DrawsOf(fate);
        sums.unknown = sums.unknown || draws < 0;
        sums.outside += fate == PointFate::kOutside ? 1 : 0;
        sums.inside.push_back(sums.inside.back() + (fate == PointFate::kInside ? 1 : 0));
        sums.draws.push_back(sums.draws.back() + std::max<int64_t>(draws, 0));
    }
    return sums;
}

// How the points of a box row take their draws, from its y and z tests, as
// their DrawsOf(BoxFate(x, y, z)) gives them.
enum class BoxRow { kOutside, kAsOnX, kUnknown };

BoxRow BoxRowOf(const BoxAxisSums& xs, PointFate yFate, PointFate zFate) {
    const int64_t length = int64_t(xs.inside.size()) - 1;
    if (yFate == PointFate::kOutside || zFate == PointFate::kOutside) {
        return BoxRow::kOutside;
    }
    if (yFate == PointFate::kInside && zFate == PointFate::kInside) {
        return xs.unknown ? BoxRow::kUnknown : BoxRow::kAsOnX;
    }
    // One of y and z depends: only points outside on x have a known test.
    return xs.outside == length ? BoxRow::kOutside : BoxRow::kUnknown;
}

// Draws and candidates of the points [first, end) of a box row whose draws
// are known.
void TallyBoxPoints(const LatticeEmission& lattice, const BoxAxisSums& xs, BoxRow kind,
                    int64_t first, int64_t end, int64_t& draws, int64_t& candidates) {
    if (kind == BoxRow::kOutside) {
        draws = (end - first) * lattice.DrawsOf(PointFate::kOutside);
        candidates = 0;
        return;
    }
    draws = xs.draws[size_t(end)] - xs.draws[size_t(first)];
    candidates = xs.inside[size_t(end)] - xs.inside[size_t(first)];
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
    if (!(lattice.h > 0.0f) || rowCount > INT32_MAX / kRowsAtOnce || rowLength > INT32_MAX / 2) {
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
    auto fates = [&](size_t j, size_t k, PointFate& yFate, PointFate& zFate) {
        yFate = VolumeShape::AxisFate(ys.lo[j], ys.hi[j], shape.centre.y, shape.halfSize.y);
        zFate = VolumeShape::AxisFate(zs.lo[k], zs.hi[k], shape.centre.z, shape.halfSize.z);
    };
    // A point's draws and whether it is a candidate, when its test is known:
    // false when it is not.
    auto spherePoint = [&](int64_t i, size_t j, size_t k, int64_t& draws, int64_t& candidates) {
        const PointFate fate = shape.FateOver(Vec3(xs.lo[size_t(i)], ys.lo[j], zs.lo[k]),
                                              Vec3(xs.hi[size_t(i)], ys.hi[j], zs.hi[k]));
        draws = fate == PointFate::kDepends ? -1 : lattice.DrawsOf(fate);
        candidates = fate == PointFate::kInside ? 1 : 0;
        return draws >= 0;
    };

    // Each row's draws when its points all have a known test, and its runs
    // of points that may keep a candidate.
    UninitialisedVector<RowTally> rows(static_cast<size_t>(rowCount));
    // The runs each stretch of rows found, by the stretch's first row: they
    // are listed in place once every row's count is known.
    std::vector<std::vector<RunSpan>> found(static_cast<size_t>(rowCount));
    auto tally = [&](int32_t begin, int32_t end) {
        std::vector<uint64_t> bits;
        std::vector<RunSpan> stretchRuns;
        for (int64_t row = begin; row < end; ++row) {
            const size_t j = size_t(rowJ(row) - ry.first);
            const size_t k = size_t(rowK(row) - rz.first);
            RowTally& t = rows[size_t(row)];
            t = RowTally{};
            t.stretch = begin;
            t.found = int64_t(stretchRuns.size());
            open.ForEachRun(j, k, bits, [&](int32_t first, int32_t last) {
                stretchRuns.push_back({first, last});
            });
            t.runs = int32_t(int64_t(stretchRuns.size()) - t.found);
            PointFate yFate;
            PointFate zFate;
            fates(j, k, yFate, zFate);
            if (!shape.sphere) {
                const BoxRow kind = BoxRowOf(xSums, yFate, zFate);
                if (kind == BoxRow::kUnknown) {
                    t.draws = -1;
                } else {
                    TallyBoxPoints(lattice, xSums, kind, 0, rowLength, t.draws, t.candidates);
                }
                continue;
            }
            for (int64_t i = 0; i < rowLength; ++i) {
                int64_t draws = 0;
                int64_t candidates = 0;
                if (!spherePoint(i, j, k, draws, candidates)) {
                    t.draws = -1;
                    break;
                }
                t.draws += draws;
                t.candidates += candidates;
            }
        }
        found[size_t(begin)] = std::move(stretchRuns);
    };
    pool.ParallelFor(int32_t(rowCount), tally);
    int64_t runCount = 0;
    for (RowTally& t : rows) {
        t.firstRun = runCount;
        runCount += t.runs;
    }

    // The runs, with their draws and candidates where the row's are known.
    UninitialisedVector<PointRun> runs(static_cast<size_t>(runCount));
    auto listRuns = [&](int32_t begin, int32_t end) {
        for (int64_t row = begin; row < end; ++row) {
            const size_t j = size_t(rowJ(row) - ry.first);
            const size_t k = size_t(rowK(row) - rz.first);
            const RowTally& t = rows[size_t(row)];
            const RunSpan* spans = found[size_t(t.stretch)].data() + t.found;
            for (int32_t r = 0; r < t.runs; ++r) {
                PointRun& listed = runs[size_t(t.firstRun + r)];
                listed = PointRun{};
                listed.row = int32_t(row);
                listed.first = spans[r].first;
                listed.last = spans[r].last;
            }
            if (t.draws < 0 || t.runs == 0) {
                continue;
            }
            PointRun* rowRuns = runs.data() + t.firstRun;
            if (!shape.sphere) {
                PointFate yFate;
                PointFate zFate;
                fates(j, k, yFate, zFate);
                const BoxRow kind = BoxRowOf(xSums, yFate, zFate);
                for (int32_t r = 0; r < t.runs; ++r) {
                    PointRun& run = rowRuns[r];
                    int64_t unused = 0;
                    TallyBoxPoints(lattice, xSums, kind, 0, run.first, run.drawsBefore, unused);
                    TallyBoxPoints(lattice, xSums, kind, run.first, run.last + 1, run.draws,
                                   run.candidates);
                }
                continue;
            }
            int64_t before = 0;
            int32_t r = 0;
            for (int64_t i = 0; i < rowLength && r < t.runs; ++i) {
                int64_t draws = 0;
                int64_t candidates = 0;
                spherePoint(i, j, k, draws, candidates);
                PointRun& run = rowRuns[r];
                if (i == run.first) {
                    run.drawsBefore = before;
                }
                if (i >= run.first) {
                    run.draws += draws;
                    run.candidates += candidates;
                }
                before += draws;
                r += i == run.last ? 1 : 0;
            }
        }
    };
    pool.ParallelFor(int32_t(rowCount), listRuns);

    // In lattice order, every run's state at its first point, as a number of
    // draws after a state met before it: the last one drawn through, as a row
    // whose draws are unknown is, or the box's first. The builders jump from
    // there on the pool. Only runs with candidates are built.
    std::vector<int64_t> builtRuns;
    builtRuns.reserve(size_t(runCount));
    uint32_t anchor = state;
    int64_t sinceAnchor = 0;
    int64_t total = 0;
    int64_t built = 0;
    int64_t mostDraws = 0;
    Particle scratch;
    for (int64_t row = 0; row < rowCount; ++row) {
        RowTally& t = rows[size_t(row)];
        PointRun* rowRuns = runs.data() + t.firstRun;
        if (t.draws >= 0) {
            for (int32_t r = 0; r < t.runs; ++r) {
                rowRuns[r].anchor = anchor;
                rowRuns[r].skip = sinceAnchor + rowRuns[r].drawsBefore;
            }
            sinceAnchor += t.draws;
        } else {
            uint32_t running = XorShiftJump::Advance(anchor, uint64_t(sinceAnchor));
            const int64_t j = rowJ(row);
            const int64_t k = rowK(row);
            int64_t draws = 0;
            auto next = [&] {
                ++draws;
                running = XorShift32(running);
                return UniformOf(running);
            };
            t.candidates = 0;
            int32_t r = 0;
            for (int64_t i = 0; i < rowLength; ++i) {
                const int64_t drawsBefore = draws;
                const bool inRun = r < t.runs && i >= rowRuns[r].first;
                if (inRun && i == rowRuns[r].first) {
                    rowRuns[r].anchor = running;
                    rowRuns[r].skip = 0;
                }
                const int64_t kept = lattice.Point(next, rx.first + i, j, k, scratch) ? 1 : 0;
                t.candidates += kept;
                if (inRun) {
                    rowRuns[r].candidates += kept;
                    rowRuns[r].draws += draws - drawsBefore;
                    r += i == rowRuns[r].last ? 1 : 0;
                }
            }
            t.draws = draws;
            anchor = running;
            sinceAnchor = 0;
        }
        total += t.candidates;
        for (int32_t r = 0; r < t.runs; ++r) {
            PointRun& run = rowRuns[r];
            if (run.candidates > 0) {
                run.offset = built;
                built += run.candidates;
                mostDraws = std::max(mostDraws, run.draws);
                builtRuns.push_back(t.firstRun + r);
            }
        }
    }
    if (total >= budget) {
        return false;
    }

    const size_t first = out.Grow(size_t(built));
    const int64_t builtCount = int64_t(builtRuns.size());
    const int32_t groups = int32_t((builtCount + kRowsAtOnce - 1) / kRowsAtOnce);
    auto build = [&](int32_t begin, int32_t end) {
        // Draw s of lane r at draws[s * kRowsAtOnce + r].
        std::vector<uint32_t> draws(size_t(mostDraws) * kRowsAtOnce);
        // The runs follow each other in lattice order: a run jumps from the
        // one before it when they count from the same state, a short jump
        // over few powers of two, instead of all the way from that state.
        const PointRun* previous = nullptr;
        uint32_t previousStart = 0;
        for (int64_t group = begin; group < end; ++group) {
            const int64_t firstLane = group * kRowsAtOnce;
            const int64_t lanes = std::min<int64_t>(kRowsAtOnce, builtCount - firstLane);
            uint32_t lane[kRowsAtOnce] = {};
            int64_t laneDraws = 0;
            for (int64_t r = 0; r < lanes; ++r) {
                const PointRun& run = runs[size_t(builtRuns[size_t(firstLane + r)])];
                const bool follows = previous != nullptr && previous->anchor == run.anchor &&
                                     previous->skip <= run.skip;
                lane[r] = follows ? XorShiftJump::Advance(previousStart,
                                                          uint64_t(run.skip - previous->skip))
                                  : XorShiftJump::Advance(run.anchor, uint64_t(run.skip));
                previous = &run;
                previousStart = lane[r];
                laneDraws = std::max(laneDraws, run.draws);
            }
            for (int64_t s = 0; s < laneDraws; ++s) {
                for (int32_t r = 0; r < kRowsAtOnce; ++r) {
                    lane[r] = XorShift32(lane[r]);
                }
                for (int32_t r = 0; r < kRowsAtOnce; ++r) {
                    draws[size_t(s) * kRowsAtOnce + size_t(r)] = lane[r];
                }
            }
            for (int64_t r = 0; r < lanes; ++r) {
                const PointRun& run = runs[size_t(builtRuns[size_t(firstLane + r)])];
                const int64_t j = rowJ(run.row);
                const int64_t k = rowK(run.row);
                const uint32_t* drawn = draws.data() + r;
                auto next = [&drawn] {
                    const float u = UniformOf(*drawn);
                    drawn += kRowsAtOnce;
                    return u;
                };
                size_t slot = first + size_t(run.offset);
                Particle candidate;
                for (int64_t i = rx.first + run.first; i <= rx.first + run.last; ++i) {
                    if (lattice.Point(next, i, j, k, candidate)) {
                        out.Put(slot++, candidate);
                    }
                }
            }
        }
    };
    pool.ParallelFor(groups, build);
    state = XorShiftJump::Advance(anchor, uint64_t(sinceAnchor));
    return true;
}

}  // namespace df
