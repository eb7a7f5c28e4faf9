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

// Draws and candidates of one lattice row.
struct RowTally {
    // -1 while the draws depend on the points' own draws.
    int64_t draws = 0;
    int64_t candidates = 0;
};

// The jumps of the row lengths met so far: the rows of a box all take the
// same number of draws, those of a sphere a few different ones.
class JumpCache {
public:
    uint32_t Jump(uint32_t state, int64_t draws) {
        for (const auto& [length, jump] : jumps_) {
            if (length == draws) {
                return jump.Apply(state);
            }
        }
        jumps_.emplace_back(draws, XorShiftJump::Steps(uint64_t(draws)));
        return jumps_.back().second.Apply(state);
    }

private:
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

}  // namespace

bool EmitLatticeRows(ThreadPool& pool, const LatticeEmission& lattice, const LatticeRange& rx,
                     const LatticeRange& ry, const LatticeRange& rz, int64_t budget,
                     uint32_t& state, CandidateList& out) {
    const int64_t rowLength = rx.Count();
    const int64_t rowsPerSlice = ry.Count();
    const int64_t rowCount = rowsPerSlice * rz.Count();
    if (rowCount == 0 || rowLength == 0) {
        return true;
    }
    // The bounds of a point's position assume a positive spacing, and the
    // pool's loops count rows in 32 bits.
    if (!(lattice.h > 0.0f) || rowCount > INT32_MAX / kRowsAtOnce) {
        return false;
    }
    auto rowJ = [&](int64_t row) { return ry.first + row % rowsPerSlice; };
    auto rowK = [&](int64_t row) { return rz.first + row / rowsPerSlice; };
    const AxisSpan xs = SpanOf(lattice, rx, lattice.origin.x);
    const AxisSpan ys = SpanOf(lattice, ry, lattice.origin.y);
    const AxisSpan zs = SpanOf(lattice, rz, lattice.origin.z);
    const VolumeShape& shape = lattice.shape;
    std::vector<PointFate> xFates;
    for (int64_t i = 0; i < rowLength; ++i) {
        xFates.push_back(VolumeShape::AxisFate(xs.lo[size_t(i)], xs.hi[size_t(i)], shape.centre.x,
                                               shape.halfSize.x));
    }

    // The rows whose points all have a known test.
    std::vector<RowTally> tallies(static_cast<size_t>(rowCount));
    auto tally = [&](int32_t begin, int32_t end) {
        for (int64_t row = begin; row < end; ++row) {
            const size_t j = size_t(rowJ(row) - ry.first);
            const size_t k = size_t(rowK(row) - rz.first);
            const PointFate yFate =
                VolumeShape::AxisFate(ys.lo[j], ys.hi[j], shape.centre.y, shape.halfSize.y);
            const PointFate zFate =
                VolumeShape::AxisFate(zs.lo[k], zs.hi[k], shape.centre.z, shape.halfSize.z);
            RowTally& t = tallies[size_t(row)];
            for (int64_t i = 0; i < rowLength; ++i) {
                const PointFate fate =
                    shape.sphere ? shape.FateOver(Vec3(xs.lo[size_t(i)], ys.lo[j], zs.lo[k]),
                                                  Vec3(xs.hi[size_t(i)], ys.hi[j], zs.hi[k]))
                                 : VolumeShape::BoxFate(xFates[size_t(i)], yFate, zFate);
                const int64_t draws = fate == PointFate::kDepends ? -1 : lattice.DrawsOf(fate);
                if (draws < 0) {
                    t.draws = -1;
                    break;
                }
                t.draws += draws;
                t.candidates += fate == PointFate::kInside ? 1 : 0;
            }
        }
    };
    pool.ParallelFor(int32_t(rowCount), tally);

    // Every row's starting state, draws and place in the output, in lattice
    // order: known rows jump, the others draw through.
    std::vector<uint32_t> starts(static_cast<size_t>(rowCount));
    std::vector<int64_t> offsets(static_cast<size_t>(rowCount) + 1);
    JumpCache jumps;
    uint32_t running = state;
    int64_t total = 0;
    int64_t mostDraws = 0;
    Particle scratch;
    for (int64_t row = 0; row < rowCount; ++row) {
        starts[size_t(row)] = running;
        offsets[size_t(row)] = total;
        RowTally& t = tallies[size_t(row)];
        if (t.draws >= 0) {
            running = jumps.Jump(running, t.draws);
            total += t.candidates;
        } else {
            const int64_t j = rowJ(row);
            const int64_t k = rowK(row);
            int64_t draws = 0;
            auto next = [&] {
                ++draws;
                running = XorShift32(running);
                return UniformOf(running);
            };
            for (int64_t i = rx.first; i <= rx.last; ++i) {
                total += lattice.Point(next, i, j, k, scratch) ? 1 : 0;
            }
            t.draws = draws;
        }
        mostDraws = std::max(mostDraws, t.draws);
    }
    offsets[size_t(rowCount)] = total;
    if (total >= budget) {
        return false;
    }

    const size_t first = out.Grow(size_t(total));
    const int32_t groups = int32_t((rowCount + kRowsAtOnce - 1) / kRowsAtOnce);
    auto build = [&](int32_t begin, int32_t end) {
        // Draw s of lane r at draws[s * kRowsAtOnce + r].
        std::vector<uint32_t> draws(size_t(mostDraws) * kRowsAtOnce);
        for (int64_t group = begin; group < end; ++group) {
            const int64_t firstRow = group * kRowsAtOnce;
            const int64_t lanes = std::min<int64_t>(kRowsAtOnce, rowCount - firstRow);
            uint32_t lane[kRowsAtOnce] = {};
            for (int64_t r = 0; r < lanes; ++r) {
                lane[r] = starts[size_t(firstRow + r)];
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
                const int64_t row = firstRow + r;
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
                for (int64_t i = rx.first; i <= rx.last; ++i) {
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
