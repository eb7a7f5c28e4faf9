// The lattice rows of a volume source built on the pool against the plain
// walk over its points: the same candidates in the same order, and the
// generator left in the same state, whatever the shape, the thinning and the
// pool.

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "solver/EmissionLattice.h"
#include "solver/ThreadPool.h"
#include "solver/XorShiftJump.h"

namespace df {
namespace {

TEST(XorShiftJump, EqualsSteppingTheGenerator) {
    for (const uint32_t start : {1337u, 0x9E3779B9u, 1u}) {
        for (const uint64_t n : {0ull, 1ull, 2ull, 3ull, 64ull, 1000ull, 123457ull}) {
            uint32_t stepped = start;
            for (uint64_t i = 0; i < n; ++i) {
                stepped = XorShift32(stepped);
            }
            EXPECT_EQ(XorShiftJump::Steps(n).Apply(start), stepped) << start << " " << n;
            EXPECT_EQ(XorShiftJump::Advance(start, n), stepped) << start << " " << n;
        }
    }
}

// Counts too long to step through: a jump split anywhere lands on the same
// state, and a jump over the generator's whole period returns to the start.
TEST(XorShiftJump, LongJumpsCompose) {
    constexpr uint64_t kPeriod = (uint64_t(1) << 32) - 1;
    for (const uint32_t start : {1337u, 0x9E3779B9u}) {
        for (const uint64_t n : {uint64_t(1) << 33, (uint64_t(1) << 47) + 12345, ~uint64_t(0)}) {
            const uint32_t whole = XorShiftJump::Advance(start, n);
            EXPECT_EQ(XorShiftJump::Advance(XorShiftJump::Advance(start, n / 3), n - n / 3), whole);
            EXPECT_EQ(XorShiftJump::Steps(n).Apply(start), whole);
        }
        EXPECT_EQ(XorShiftJump::Advance(start, kPeriod), start);
    }
}

struct LatticeCase {
    const char* name;
    bool sphere;
    Vec3 centre;
    Vec3 halfSize;
    float acceptance;
    bool viscous;
};

void PrintTo(const LatticeCase& c, std::ostream* os) {
    *os << c.name;
}

// A unit-cell grid of 20 cells per axis with its origin at (-10, -10, 0).
LatticeEmission LatticeFor(const LatticeCase& c) {
    LatticeEmission lattice;
    lattice.origin = Vec3(-10.0f, -10.0f, 0.0f);
    lattice.h = 0.5f;
    lattice.jitter = c.viscous ? 0.2f : 0.5f;
    lattice.offset = 0.5f - 0.5f * lattice.jitter;
    lattice.shape = {c.centre, c.halfSize, c.sphere};
    lattice.acceptance = c.acceptance;
    lattice.viscous = c.viscous;
    lattice.dt = 1.0f / 300.0f;
    lattice.velocity = Vec3(3.0f, -40.0f, 7.0f);
    lattice.gravity = Vec3(0.0f, 0.0f, -981.0f);
    lattice.bounds = {Vec3(-8.98f, -8.98f, 1.02f), Vec3(8.98f, 8.98f, 18.98f)};
    lattice.colours.r = 7;
    lattice.colours.liquidId = 3;
    return lattice;
}

class LatticeRows : public ::testing::TestWithParam<LatticeCase> {};

TEST_P(LatticeRows, MatchThePointByPointWalk) {
    const LatticeCase& c = GetParam();
    const LatticeEmission lattice = LatticeFor(c);
    const Vec3 lo = c.centre - c.halfSize;
    const Vec3 hi = c.centre + c.halfSize;
    const LatticeRange rx = HalfCellRange(lo.x, hi.x, lattice.origin.x, lattice.h, 20);
    const LatticeRange ry = HalfCellRange(lo.y, hi.y, lattice.origin.y, lattice.h, 20);
    const LatticeRange rz = HalfCellRange(lo.z, hi.z, lattice.origin.z, lattice.h, 20);

    std::vector<Particle> expected(2);
    uint32_t expectedState = 4242;
    for (int64_t k = rz.first; k <= rz.last; ++k) {
        for (int64_t j = ry.first; j <= ry.last; ++j) {
            for (int64_t i = rx.first; i <= rx.last; ++i) {
                Particle candidate;
                if (lattice.Point(expectedState, i, j, k, candidate)) {
                    expected.push_back(candidate);
                }
            }
        }
    }
    ASSERT_GT(expected.size(), 2u);

    for (int32_t participants : {1, 2, 3, 8}) {
        SCOPED_TRACE(participants);
        ThreadPool pool(participants);
        // Records grown unwritten hold the same candidates.
        {
            CandidateRecords records;
            CandidateList list(records, nullptr);
            uint32_t state = 4242;
            ASSERT_TRUE(EmitLatticeRows(pool, lattice, rx, ry, rz, 1 << 20, state, list));
            list.Finish();
            EXPECT_EQ(state, expectedState);
            ASSERT_EQ(records.size(), expected.size() - 2);
            for (size_t n = 0; n < records.size(); ++n) {
                const Particle record = records[n];
                ASSERT_EQ(std::memcmp(&record, &expected[n + 2], sizeof(Particle)), 0) << n;
            }
        }
        // Stale records past the two kept ones are overwritten, not appended to.
        std::vector<Particle> built(5000);
        CandidateList list(built, nullptr);
        list.Grow(2);
        uint32_t state = 4242;
        ASSERT_TRUE(EmitLatticeRows(pool, lattice, rx, ry, rz, 1 << 20, state, list));
        list.Finish();
        EXPECT_EQ(state, expectedState);
        ASSERT_EQ(built.size(), expected.size());
        EXPECT_EQ(std::memcmp(built.data() + 2, expected.data() + 2,
                              (expected.size() - 2) * sizeof(Particle)),
                  0);
        // At the budget nothing is built and the state is kept.
        state = 4242;
        CandidateList capped(built, nullptr);
        EXPECT_FALSE(EmitLatticeRows(pool, lattice, rx, ry, rz, int64_t(expected.size() - 2), state,
                                     capped));
        EXPECT_EQ(state, 4242u);
        EXPECT_EQ(capped.Size(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, LatticeRows,
    ::testing::Values(
        // Faces on half-cell boundaries: every row's draws are known.
        LatticeCase{"AlignedBox", false, Vec3(-2.0f, 1.0f, 6.0f), Vec3(4.0f, 3.0f, 2.5f), 1.0f,
                    false},
        // Faces inside half-cells: the edge rows draw through.
        LatticeCase{"UnalignedBox", false, Vec3(-2.1f, 1.3f, 6.2f), Vec3(3.9f, 2.7f, 2.35f), 1.0f,
                    false},
        LatticeCase{"Sphere", true, Vec3(1.0f, -1.0f, 9.0f), Vec3(4.2f, 4.2f, 4.2f), 1.0f, false},
        LatticeCase{"FlatEllipsoid", true, Vec3(0.0f, 0.0f, 5.0f), Vec3(5.0f, 3.0f, 0.00005f), 1.0f,
                    false},
        LatticeCase{"ThinnedBox", false, Vec3(-2.0f, 1.0f, 6.0f), Vec3(4.0f, 3.0f, 2.5f), 0.675f,
                    false},
        LatticeCase{"ViscousSphere", true, Vec3(1.0f, -1.0f, 9.0f), Vec3(3.0f, 2.0f, 4.0f), 1.0f,
                    true},
        // Reaching through the domain's walls: clamped onto the bounds.
        LatticeCase{"BoxThroughTheWalls", false, Vec3(-9.0f, 0.0f, 2.0f), Vec3(6.0f, 12.0f, 5.0f),
                    1.0f, false}),
    [](const ::testing::TestParamInfo<LatticeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace df
