#include "solver/EmissionLattice.h"

#include <climits>
#include <utility>

#include "solver/ThreadPool.h"
#include "solver/XorShiftJump.h"

namespace df {

namespace {

// The largest uniform draw.
constexpr float kHighestUniform = float(0xFFFFFF) / 16777216.0f;

// Draws and candidates of one lattice row.
struct RowTally {
    // -1 when the draws depend on the points' own draws.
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

}  // namespace

bool EmitLatticeRows(ThreadPool& pool, const LatticeEmission& lattice, const LatticeRange& rx,
                     const LatticeRange& ry, const LatticeRange& rz, int64_t budget,
                     uint32_t& state, std::vector<Particle>& out) {
    const int64_t rowLength = rx.Count();
    const int64_t rowsPerSlice = ry.Count();
    const int64_t rowCount = rowsPerSlice * rz.Count();
    if (rowCount == 0 || rowLength == 0) {
        return true;
    }
    // The bounds of a point's position assume a positive spacing, and the
    // pool's loops count rows in 32 bits.
    if (!(lattice.h > 0.0f) || rowCount > INT32_MAX) {
        return false;
    }
    auto rowJ = [&](int64_t row) { return ry.first + row % rowsPerSlice; };
    auto rowK = [&](int64_t row) { return rz.first + row / rowsPerSlice; };

    std::vector<RowTally> tallies(static_cast<size_t>(rowCount));
    auto tally = [&](int32_t begin, int32_t end) {
        for (int64_t row = begin; row < end; ++row) {
            const int64_t j = rowJ(row);
            const int64_t k = rowK(row);
            RowTally& t = tallies[size_t(row)];
            for (int64_t i = rx.first; i <= rx.last; ++i) {
                const Vec3 lo = lattice.PointAt(i, j, k, 0.0f, 0.0f, 0.0f);
                const Vec3 hi =
                    lattice.PointAt(i, j, k, kHighestUniform, kHighestUniform, kHighestUniform);
                const PointFate fate = lattice.shape.FateOver(lo, hi);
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

    // Every row's starting state, in lattice order.
    std::vector<uint32_t> starts(static_cast<size_t>(rowCount));
    std::vector<int64_t> offsets(static_cast<size_t>(rowCount) + 1);
    JumpCache jumps;
    uint32_t running = state;
    int64_t total = 0;
    Particle scratch;
    for (int64_t row = 0; row < rowCount; ++row) {
        starts[size_t(row)] = running;
        offsets[size_t(row)] = total;
        const RowTally& t = tallies[size_t(row)];
        if (t.draws >= 0) {
            running = jumps.Jump(running, t.draws);
            total += t.candidates;
            continue;
        }
        const int64_t j = rowJ(row);
        const int64_t k = rowK(row);
        for (int64_t i = rx.first; i <= rx.last; ++i) {
            total += lattice.Point(running, i, j, k, scratch) ? 1 : 0;
        }
    }
    offsets[size_t(rowCount)] = total;
    if (total >= budget) {
        return false;
    }

    const size_t base = out.size();
    out.resize(base + size_t(total));
    auto build = [&](int32_t begin, int32_t end) {
        for (int64_t row = begin; row < end; ++row) {
            const int64_t j = rowJ(row);
            const int64_t k = rowK(row);
            uint32_t rowState = starts[size_t(row)];
            size_t next = base + size_t(offsets[size_t(row)]);
            Particle candidate;
            for (int64_t i = rx.first; i <= rx.last; ++i) {
                if (lattice.Point(rowState, i, j, k, candidate)) {
                    out[next++] = candidate;
                }
            }
        }
    };
    pool.ParallelFor(int32_t(rowCount), build);
    state = running;
    return true;
}

}  // namespace df
