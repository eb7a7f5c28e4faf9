#pragma once

// Volume emission on the half-cell lattice: every lattice point of a source's
// box draws its jitter, is tested against the source's shape and, when kept,
// becomes a candidate born at a random moment of the substep. The draws are
// taken point by point in lattice order (z outer, x inner) from the solver's
// one generator; how many a point takes depends on its test and its
// acceptance draw.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "solver/EmissionBounds.h"
#include "solver/EmissionFilter.h"
#include "solver/SolverRecords.h"
#include "solver/Vec3.h"
#include "solver/XorShift.h"

namespace df {

class ThreadPool;

// Half-cell index range [first, last] of an extent on one axis, limited to
// 1 .. 2n - 2 (the outermost half-cell layer never receives candidates).
struct LatticeRange {
    int64_t first = 1;
    int64_t last = 0;

    int64_t Count() const { return last >= first ? last - first + 1 : 0; }
};

inline LatticeRange HalfCellRange(float low, float high, float origin, float h, int32_t cells) {
    const double lastAllowed = 2.0 * double(cells) - 2.0;
    double first = std::floor((double(low) - origin) / h);
    double last = std::ceil((double(high) - origin) / h);
    // NaN fails both comparisons and yields an empty range.
    if (!(first <= lastAllowed) || !(last >= 1.0)) {
        return {};
    }
    first = std::max(first, 1.0);
    last = std::min(last, lastAllowed);
    return {int64_t(first), int64_t(last)};
}

// Whether a shape test holds for every point of a box of positions, for none,
// or depends on where in the box the point lies.
enum class PointFate { kInside, kOutside, kDepends };

// The region of a sphere or box source: an ellipsoid or a box of the scaled
// half-sizes around the emission centre.
struct VolumeShape {
    Vec3 centre;
    Vec3 halfSize;
    bool sphere = false;

    static float Term(float p, float c, float half) {
        const float d = half > 1e-4f ? (p - c) / half : 0.0f;
        return d * d;
    }

    bool Inside(const Vec3& p) const {
        const Vec3& c = centre;
        const Vec3& hs = halfSize;
        return sphere ? Term(p.x, c.x, hs.x) + Term(p.y, c.y, hs.y) + Term(p.z, c.z, hs.z) <= 1.0f
                      : std::fabs(p.x - c.x) <= hs.x && std::fabs(p.y - c.y) <= hs.y &&
                            std::fabs(p.z - c.z) <= hs.z;
    }

    // The test over every point of [lo, hi]. Each step of the test is a
    // rounded operation that never reverses the order of its inputs, so the
    // test's values over the box lie between those at its ends.
    PointFate FateOver(const Vec3& lo, const Vec3& hi) const {
        if (!sphere) {
            return BoxFate(AxisFate(lo.x, hi.x, centre.x, halfSize.x),
                           AxisFate(lo.y, hi.y, centre.y, halfSize.y),
                           AxisFate(lo.z, hi.z, centre.z, halfSize.z));
        }
        float least = 0.0f;
        float most = 0.0f;
        const float los[3] = {lo.x, lo.y, lo.z};
        const float his[3] = {hi.x, hi.y, hi.z};
        const float cs[3] = {centre.x, centre.y, centre.z};
        const float hs[3] = {halfSize.x, halfSize.y, halfSize.z};
        for (int axis = 0; axis < 3; ++axis) {
            const float atLo = Term(los[axis], cs[axis], hs[axis]);
            const float atHi = Term(his[axis], cs[axis], hs[axis]);
            // The term falls to 0 where the box's side crosses the centre.
            const bool crosses = !(los[axis] >= cs[axis]) && !(his[axis] <= cs[axis]);
            least += crosses ? 0.0f : std::min(atLo, atHi);
            most += std::max(atLo, atHi);
        }
        if (!(least == least) || !(most == most)) {
            return PointFate::kDepends;
        }
        return most <= 1.0f ? PointFate::kInside
                            : (least > 1.0f ? PointFate::kOutside : PointFate::kDepends);
    }

    // A box's test on one axis over [lo, hi]: the points within the half-size
    // form one run, so both ends inside means all inside, and both ends
    // outside on the same side all outside.
    static PointFate AxisFate(float lo, float hi, float c, float half) {
        const bool lowIn = std::fabs(lo - c) <= half;
        const bool highIn = std::fabs(hi - c) <= half;
        if (lowIn && highIn) {
            return PointFate::kInside;
        }
        if (!lowIn && !highIn && (lo > c) == (hi > c)) {
            return PointFate::kOutside;
        }
        return PointFate::kDepends;
    }

    // A box holds a point inside on all three axes.
    static PointFate BoxFate(PointFate x, PointFate y, PointFate z) {
        if (x == PointFate::kOutside || y == PointFate::kOutside || z == PointFate::kOutside) {
            return PointFate::kOutside;
        }
        if (x == PointFate::kInside && y == PointFate::kInside && z == PointFate::kInside) {
            return PointFate::kInside;
        }
        return PointFate::kDepends;
    }
};

// What one lattice point of a volume source does with the generator.
struct LatticeEmission {
    Vec3 origin;
    float h = 1.0f;
    float offset = 0.25f;
    float jitter = 0.5f;
    VolumeShape shape;
    // Below 1: a kept point draws once more and is dropped when the draw
    // exceeds it.
    float acceptance = 1.0f;
    // A viscous source's candidates are born at the substep's end, without a
    // draw.
    bool viscous = false;
    float dt = 0.0f;
    Vec3 velocity;
    Vec3 gravity;
    EmissionBounds bounds;
    Particle colours;

    // A point's coordinate on one axis from its lattice index and draw.
    float AxisAt(int64_t index, float u, float originOnAxis) const {
        return (float(index) + offset + jitter * u) * h + originOnAxis;
    }

    Vec3 PointAt(int64_t i, int64_t j, int64_t k, float u1, float u2, float u3) const {
        return Vec3(AxisAt(i, u1, origin.x), AxisAt(j, u2, origin.y), AxisAt(k, u3, origin.z));
    }

    // Takes point (i, j, k)'s draws from next() (one uniform number a call)
    // and tests the point with inside(position); true, with the candidate in
    // `out`, when the point is kept.
    template <class Inside, class NextUniform>
    bool PointIn(Inside&& inside, NextUniform&& next, int64_t i, int64_t j, int64_t k,
                 Particle& out) const {
        const float u1 = next();
        const float u2 = next();
        const float u3 = next();
        const Vec3 p = PointAt(i, j, k, u1, u2, u3);
        if (!inside(p) || (acceptance < 1.0f && acceptance < next())) {
            return false;
        }
        const float tau = viscous ? 0.0f : next() * dt;
        out = colours;
        out.position = bounds.Clamped(p + velocity * tau + gravity * (0.5f * tau * tau));
        out.velocity = velocity + gravity * tau;
        return true;
    }

    // The same for the source's own shape.
    template <class NextUniform>
    bool Point(NextUniform&& next, int64_t i, int64_t j, int64_t k, Particle& out) const {
        return PointIn([this](const Vec3& p) { return shape.Inside(p); }, next, i, j, k, out);
    }

    // The same, drawing from the generator state `state`.
    bool Point(uint32_t& state, int64_t i, int64_t j, int64_t k, Particle& out) const {
        return Point(
            [&state] {
                state = XorShift32(state);
                return UniformOf(state);
            },
            i, j, k, out);
    }

    // Bounds on the positions of the candidates of the lattice points whose
    // position lies in [lo, hi], in `low` and `high`; false when a bound is
    // not finite. The birth moment moves a point by at most |v| |dt| and falls
    // it by at most |g| dt^2 / 2; every rounded step of PointIn and the clamp
    // keep the order of their inputs, so the bounds pass through the same
    // steps. Each motion bound is taken one step up, covering a product the
    // compiler may fuse into the sum that follows it.
    bool Reach(const Vec3& lo, const Vec3& hi, Vec3& low, Vec3& high) const {
        const float t = std::fabs(dt);
        auto move = [t](float speed) { return std::nextafter(std::fabs(speed) * t, INFINITY); };
        auto fall = [t](float g) {
            return std::nextafter(std::fabs(g) * ((0.5f * t) * t), INFINITY);
        };
        const Vec3 moves(move(velocity.x), move(velocity.y), move(velocity.z));
        const Vec3 falls(fall(gravity.x), fall(gravity.y), fall(gravity.z));
        low = (lo - moves) - falls;
        high = (hi + moves) + falls;
        // Finite bounds also keep every candidate finite: a sum that does not
        // overflow at the bound does not overflow inside it.
        if (!IsFinite(low) || !IsFinite(high)) {
            return false;
        }
        low = bounds.Clamped(low);
        high = bounds.Clamped(high);
        return true;
    }

    // The draws of a point whose test is known, or -1 when they depend on an
    // acceptance draw.
    int64_t DrawsOf(PointFate fate) const {
        if (fate == PointFate::kOutside) {
            return 3;
        }
        if (acceptance < 1.0f) {
            return -1;
        }
        return viscous ? 3 : 4;
    }
};

// The filter the candidates go to: its grid and the cells it keeps none in.
struct LatticeFilter {
    EmissionGrid grid;
    ClosedCells closed;
};

// Appends the candidates of the lattice box rx x ry x rz to `out`, taking the
// draws from `state`, with the rows of the box split over the pool: a first
// pass finds the rows whose draws are known, a serial pass finds every row's
// starting state (jumping over known rows, drawing through the others), and
// the rows then build their candidates in parallel. With a filter, only the
// runs of a row's points that can reach a cell the filter is open in are
// built, each from the row's state jumped past the points before it: the
// filter would keep none of the others, so only their draws are taken.
// Returns false, changing nothing, when the box would reach `budget`
// candidates, built or not: the caller then builds it point by point and
// stops at the budget.
bool EmitLatticeRows(ThreadPool& pool, const LatticeEmission& lattice, const LatticeRange& rx,
                     const LatticeRange& ry, const LatticeRange& rz, int64_t budget,
                     uint32_t& state, CandidateList& out, const LatticeFilter* filter = nullptr);

}  // namespace df
