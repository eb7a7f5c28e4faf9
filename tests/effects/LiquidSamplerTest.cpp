/*
 * Checks the grid of occupancy and velocity that Build makes from particles and Sample reads back
 * by trilinear interpolation. Results are compared with an independent sum over the cells, with
 * densities worked out by hand, and with what odd input has to give: no grid, no liquid or no
 * velocity. Each Build replaces the grid before it, and Sample also answers when there is none.
 * Throughout, origin is the centre of cell 0, and the box of the particles gets a margin of 1.5
 * requested cells on each side, so the lowest particle falls into cell 1.
 */
#include <gtest/gtest.h>
#include <ostream>

#include <cmath>
#include <limits>
#include <random>

#include "effects/LiquidSampler.h"

namespace {

using df::LiquidSampler;
using df::Vec3;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// x runs fastest, then y, then z: in a grid of 3 cells per axis, cell (1, 1, 1) is 3 * (3 * 1 + 1)
// + 1 = 13. The casts come before the products, so a large grid does not overflow int.
size_t CellIndex(const LiquidSampler& s, int i, int j, int k) {
    return size_t(s.nx) * (size_t(s.ny) * size_t(k) + size_t(j)) + size_t(i);
}

// The sampler's answer written as a sum of tent weights over every cell, not
// as eight corners: an independent statement of trilinear interpolation.
float OracleSample(const LiquidSampler& s, const Vec3& p, Vec3& velocity) {
    // In these coordinates a whole number is a cell centre.
    const Vec3 g = (p - s.origin) * s.invCellSize;
    double value = 0.0, weight = 0.0;
    double vx = 0.0, vy = 0.0, vz = 0.0;
    for (int k = 0; k < s.nz; ++k)
        for (int j = 0; j < s.ny; ++j)
            for (int i = 0; i < s.nx; ++i) {
                // A tent is 1 at its cell centre and 0 one cell away: at grid x 2.25, cell 2
                // weighs 0.75 and cell 3 weighs 0.25. Nothing lies outside the grid, so the value
                // fades to zero past the edge.
                const double w = std::max(0.0, 1.0 - std::abs(double(g.x) - i)) *
                                 std::max(0.0, 1.0 - std::abs(double(g.y) - j)) *
                                 std::max(0.0, 1.0 - std::abs(double(g.z) - k));
                const double o = s.occupancy[CellIndex(s, i, j, k)];
                const Vec3 v = s.velocity[CellIndex(s, i, j, k)];
                value += w * o;
                // Velocity is weighted by occupancy as well and divided by the total weight, so
                // empty cells do not slow the result.
                if (o > 0.0) {
                    weight += w * o;
                    vx += w * o * v.x, vy += w * o * v.y, vz += w * o * v.z;
                }
            }
    // With almost no weight the division would only magnify rounding noise, so the velocity is
    // zero.
    velocity =
        weight > 1e-6 ? Vec3(float(vx / weight), float(vy / weight), float(vz / weight)) : Vec3{};
    return float(value);
}

// Particles in the cells of an n^3 block (cell size 1), `per` per axis in
// each cell, moving with `velocity`. They start half a cell in, so the
// sampler's grid (1.5 cells of margin) puts block cell i into grid cell i + 1.
void FillBlock(int n, int per, const Vec3& velocity, std::vector<Vec3>& positions,
               std::vector<Vec3>& velocities) {
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < per * per * per; ++c) {
                    // c is read as three digits in base per. With per 2 the step is 0.25, and c =
                    // 5 has the digits 1, 0, 1, which gives the offset (0.75, 0.5, 0.75).
                    const float step = 0.5f / float(per);
                    const Vec3 offset{0.5f + float(c % per) * step,
                                      0.5f + float(c / per % per) * step,
                                      0.5f + float(c / per / per) * step};
                    positions.push_back(Vec3{float(i), float(j), float(k)} + offset);
                    velocities.push_back(velocity);
                }
}

TEST(LiquidSampler, SamplesMatchTrilinearOracleInsideAndAroundTheGrid) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> inside(0.0f, 6.0f);
    std::vector<Vec3> positions, velocities;
    for (int p = 0; p < 900; ++p) {
        const Vec3 point{inside(random), inside(random), inside(random) * 0.5f};
        positions.push_back(point);
        // The velocity differs from place to place, so mixing up two corners or axes would show.
        velocities.push_back(Vec3{point.y, -point.x, 2.0f * point.z});
    }
    LiquidSampler sampler;
    sampler.Build(positions, velocities, 0.75f);
    ASSERT_FALSE(sampler.Empty());

    // Reaches 2 beyond the particles in x and y, so points outside the grid are met too; the count
    // at the end makes sure that enough points hit liquid.
    std::uniform_real_distribution<float> around(-2.0f, 8.0f);
    int inLiquid = 0;
    for (int q = 0; q < 400; ++q) {
        const Vec3 point{around(random), around(random), around(random) * 0.5f};
        Vec3 velocity, expectedVelocity;
        const float value = sampler.Sample(point, &velocity);
        const float expected = OracleSample(sampler, point, expectedVelocity);
        ASSERT_NEAR(value, expected, 1e-5f) << point.x << " " << point.y << " " << point.z;
        EXPECT_NEAR(velocity.x, expectedVelocity.x, 1e-3f);
        EXPECT_NEAR(velocity.y, expectedVelocity.y, 1e-3f);
        EXPECT_NEAR(velocity.z, expectedVelocity.z, 1e-3f);
        inLiquid += value > 0.0f;
    }
    EXPECT_GT(inLiquid, 100);
}

TEST(LiquidSampler, CellCentreReturnsTheCellAndHalfACellOutsideReturnsHalf) {
    std::vector<Vec3> positions{{0.2f, 0.2f, 0.2f}};
    std::vector<Vec3> velocities{{3.0f, -1.0f, 2.0f}};
    LiquidSampler sampler;
    // The box of a single point has no extent, so the margins alone make 3 cells per axis, with
    // the particle at the centre of cell (1, 1, 1).
    sampler.Build(positions, velocities, 1.0f);
    // One particle: nothing surrounded, mean 1, reference 1, occupancy 1.
    const auto cell = CellIndex(sampler, 1, 1, 1);
    ASSERT_EQ(sampler.nx, 3);
    EXPECT_FLOAT_EQ(sampler.occupancy[cell], 1.0f);
    float total = 0.0f;
    for (float o : sampler.occupancy)
        total += o;
    // With the cell itself at 1, a total of 1 means that the other cells are empty.
    EXPECT_FLOAT_EQ(total, 1.0f);

    const Vec3 centre = sampler.origin + Vec3{1.0f, 1.0f, 1.0f};
    Vec3 velocity;
    EXPECT_FLOAT_EQ(sampler.Sample(centre, &velocity), 1.0f);
    EXPECT_FLOAT_EQ(velocity.x, 3.0f);
    EXPECT_FLOAT_EQ(velocity.y, -1.0f);
    EXPECT_FLOAT_EQ(velocity.z, 2.0f);
}

TEST(LiquidSampler, GridEdgesReadHalfTheBorderCellThenNothing) {
    // A slab filling the whole x range of its grid, so the border cells hold
    // liquid: particles every cell along x, one layer thick.
    std::vector<Vec3> positions, velocities;
    for (int i = 0; i < 12; ++i)
        positions.push_back(Vec3{float(i), 0.0f, 0.0f});
    LiquidSampler sampler;
    sampler.Build(positions, velocities, 1.0f);
    ASSERT_GT(sampler.nx, 0);
    // Put liquid into the first cell by hand to read the edge rule on it.
    LiquidSampler edge = sampler;
    const int j = 1, k = 1;
    edge.occupancy[CellIndex(edge, 0, j, k)] = 0.8f;
    const Vec3 first = edge.origin + Vec3{0.0f, float(j), float(k)};
    const float cell = edge.cellSize;
    struct Case {
        float gx;
        float expected;
    };
    // Going outward only cell 0 counts: half a cell out its weight is 0.5, which gives 0.5 * 0.8 =
    // 0.4, and a whole cell out it is 0.
    for (const Case c :
         {Case{0.0f, 0.8f}, Case{-0.5f, 0.4f}, Case{-1.0f, 0.0f}, Case{-1.01f, 0.0f}}) {
        EXPECT_NEAR(edge.Sample(first + Vec3{c.gx * cell, 0.0f, 0.0f}), c.expected, 1e-6f)
            << "grid x " << c.gx;
    }
    // The last centre is at grid x nx - 1, so this point is one whole cell past it.
    const Vec3 beyond = edge.origin + Vec3{float(edge.nx) * cell, float(j), float(k)};
    EXPECT_EQ(edge.Sample(beyond), 0.0f);
}

TEST(LiquidSampler, DenseBlockSetsReferenceDensityFromSurroundedCells) {
    // 8 particles per cell in a 5^3 block gives a mean of 8 over the
    // surrounded cells and a reference of 6.4; a border cell holding 4 reads
    // 4 / 6.4.
    std::vector<Vec3> positions, velocities;
    FillBlock(5, 2, Vec3{1.0f, 0.0f, 0.0f}, positions, velocities);
    std::vector<Vec3> sparse;
    for (size_t p = 0; p < positions.size(); ++p) {
        const Vec3& q = positions[p];
        // Only the lower layer, at height 0.5, stays in the corner cell, which leaves 4 of its 8
        // particles. The corner is not a surrounded cell, so thinning it does not lower the mean.
        const bool cornerCell = q.x < 1.0f && q.y < 1.0f && q.z < 1.0f;
        if (!cornerCell || q.z < 0.6f)
            sparse.push_back(q);
    }
    std::vector<Vec3> sparseVelocities(sparse.size(), Vec3{1.0f, 0.0f, 0.0f});
    LiquidSampler sampler;
    sampler.Build(sparse, sparseVelocities, 1.0f);
    const Vec3 corner = sampler.origin + Vec3{1.0f, 1.0f, 1.0f};
    const Vec3 middle = sampler.origin + Vec3{3.0f, 3.0f, 3.0f};
    Vec3 velocity;
    EXPECT_NEAR(sampler.Sample(corner), 0.625f, 1e-6f);
    // 8 / 6.4 = 1.25 is capped at 1.
    EXPECT_FLOAT_EQ(sampler.Sample(middle, &velocity), 1.0f);
    EXPECT_FLOAT_EQ(velocity.x, 1.0f);
}

TEST(LiquidSampler, VelocityListOfAnotherLengthGivesOccupancyWithoutVelocity) {
    std::vector<Vec3> positions, velocities;
    FillBlock(3, 2, Vec3{0.0f, 0.0f, 5.0f}, positions, velocities);
    LiquidSampler withVelocity;
    withVelocity.Build(positions, velocities, 1.0f);
    // One velocity too few, then none at all; a longer list follows below. A list of the wrong
    // length is dropped as a whole, not matched as far as it goes.
    for (size_t drop : {size_t(1), velocities.size()}) {
        std::vector<Vec3> shorter(velocities.begin(), velocities.end() - drop);
        LiquidSampler sampler;
        sampler.Build(positions, shorter, 1.0f);
        EXPECT_EQ(sampler.occupancy, withVelocity.occupancy);
        for (const Vec3& v : sampler.velocity)
            ASSERT_EQ(v, Vec3{});
    }
    std::vector<Vec3> longer = velocities;
    longer.push_back(Vec3{});
    LiquidSampler sampler;
    sampler.Build(positions, longer, 1.0f);
    EXPECT_EQ(sampler.occupancy, withVelocity.occupancy);
    for (const Vec3& v : sampler.velocity)
        ASSERT_EQ(v, Vec3{});
}

struct EmptyBuildCase {
    const char* name;
    size_t positions;
    float cellSize;
};
void PrintTo(const EmptyBuildCase& c, std::ostream* os) {
    *os << c.name;
}
class LiquidSamplerEmptyBuild : public testing::TestWithParam<EmptyBuildCase> {};

TEST_P(LiquidSamplerEmptyBuild, LeavesNoGridButCountsThePositions) {
    const EmptyBuildCase c = GetParam();
    std::vector<Vec3> positions(c.positions, Vec3{1.0f, 2.0f, 3.0f});
    LiquidSampler sampler;
    // A usable grid is built first, so the second Build has to clear it and not just leave an
    // empty sampler empty.
    sampler.Build(std::vector<Vec3>(5, Vec3{}), {}, 1.0f);
    ASSERT_FALSE(sampler.Empty());
    sampler.Build(positions, {}, c.cellSize);
    EXPECT_TRUE(sampler.Empty());
    EXPECT_EQ(sampler.nx * sampler.ny * sampler.nz, 0);
    EXPECT_EQ(sampler.pointCount, c.positions);
    // Values that must not survive: Sample writes the velocity even when there is no grid.
    Vec3 velocity{9.0f, 9.0f, 9.0f};
    EXPECT_EQ(sampler.Sample(Vec3{1.0f, 2.0f, 3.0f}, &velocity), 0.0f);
    EXPECT_EQ(velocity, Vec3{});
}

// NaN fails each ordered comparison, so a test for cellSize <= 0 alone would let it through, and
// infinity passes a test for > 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, LiquidSamplerEmptyBuild,
    testing::Values(EmptyBuildCase{"NoPositions", 0, 1.0f}, EmptyBuildCase{"ZeroCell", 3, 0.0f},
                    EmptyBuildCase{"NegativeCell", 3, -2.0f}, EmptyBuildCase{"NaNCell", 3, kNaN},
                    EmptyBuildCase{"InfiniteCell", 3, kInf}),
    [](const testing::TestParamInfo<EmptyBuildCase>& info) { return info.param.name; });

TEST(LiquidSampler, NonFinitePositionsAreLeftOutAndNonFiniteVelocitiesCountAsStill) {
    std::vector<Vec3> positions, velocities;
    FillBlock(3, 2, Vec3{2.0f, 0.0f, 0.0f}, positions, velocities);
    LiquidSampler clean;
    clean.Build(positions, velocities, 1.0f);

    std::vector<Vec3> dirty = positions, dirtyVelocities = velocities;
    // The last entry has two finite but huge coordinates: a particle has to be left out as a
    // whole, or 1e30 would stretch the box.
    for (const Vec3& bad : {Vec3{kNaN, 0.0f, 0.0f}, Vec3{0.0f, kInf, 0.0f}, Vec3{0.0f, 0.0f, -kInf},
                            Vec3{1e30f, kNaN, 1e30f}}) {
        dirty.push_back(bad);
        dirtyVelocities.push_back(Vec3{1.0f, 1.0f, 1.0f});
    }
    LiquidSampler sampler;
    sampler.Build(dirty, dirtyVelocities, 1.0f);
    // pointCount is the number handed in, including particles left out of the grid.
    EXPECT_EQ(sampler.pointCount, dirty.size());
    EXPECT_EQ(sampler.nx, clean.nx);
    EXPECT_EQ(sampler.ny, clean.ny);
    EXPECT_EQ(sampler.nz, clean.nz);
    EXPECT_EQ(sampler.origin, clean.origin);
    EXPECT_EQ(sampler.occupancy, clean.occupancy);

    // One particle of a cell of 8 carries a velocity that is not finite: the
    // cell's mean is the others' sum over all 8.
    std::vector<Vec3> poisoned = velocities;
    // The particle keeps its place among the 8 and adds zero, so the mean is 7 * 2 / 8 = 1.75
    // instead of 2.
    poisoned[0] = Vec3{kNaN, kInf, 0.0f};
    sampler.Build(positions, poisoned, 1.0f);
    const Vec3 firstCell = sampler.origin + Vec3{1.0f, 1.0f, 1.0f};
    Vec3 velocity;
    sampler.Sample(firstCell, &velocity);
    EXPECT_FLOAT_EQ(velocity.x, 2.0f * 7.0f / 8.0f);
    EXPECT_TRUE(df::IsFinite(velocity));
}

TEST(LiquidSampler, BoxBeyondTheFloatRangeBuildsNoGrid) {
    // The extent of this box overflows to infinity: no amount of coarsening
    // brings it under the cell limit.
    LiquidSampler sampler;
    // The extent is 6e38, while the largest float is about 3.4e38. Infinity halved is still
    // infinity, so doubling the cell until the grid fits would never end.
    sampler.Build({Vec3{-3e38f, 0.0f, 0.0f}, Vec3{3e38f, 0.0f, 0.0f}}, {}, 1.0f);
    EXPECT_TRUE(sampler.Empty());
    EXPECT_EQ(sampler.pointCount, 2u);
}

TEST(LiquidSampler, NonFinitePointSamplesNothing) {
    std::vector<Vec3> positions, velocities;
    FillBlock(2, 2, Vec3{1.0f, 1.0f, 1.0f}, positions, velocities);
    LiquidSampler sampler;
    sampler.Build(positions, velocities, 1.0f);
    // The last two points are finite, but their grid coordinates are far too large for an int, and
    // converting them would be undefined. They have to be ruled out before any cell index is
    // formed.
    for (const Vec3& point :
         {Vec3{kNaN, 1.0f, 1.0f}, Vec3{1.0f, kInf, 1.0f}, Vec3{1.0f, 1.0f, -kInf},
          Vec3{1e38f, 1.0f, 1.0f}, Vec3{-1e38f, -1e38f, -1e38f}}) {
        Vec3 velocity{5.0f, 5.0f, 5.0f};
        EXPECT_EQ(sampler.Sample(point, &velocity), 0.0f);
        EXPECT_EQ(velocity, Vec3{});
    }
}

TEST(LiquidSampler, LargeBoxDoublesTheCellUntilUnderTheLimit) {
    // 1608 cells per axis: 4.2e9, then 5.2e8, then 6.5e7 (still over 6.4e7),
    // then 201^3 = 8.1e6 with cells 8 times the size asked for.
    const float span = 1608.0f - 3.0f;
    LiquidSampler sampler;
    // The box is 1605 wide and gets 1.5 cells on either side, which makes 1608. Three doublings of
    // the cell bring this to 804, 402 and 201.
    sampler.Build({Vec3{0.0f, 0.0f, 0.0f}, Vec3{span, span, span}}, {}, 1.0f);
    ASSERT_FALSE(sampler.Empty());
    EXPECT_EQ(sampler.cellSize, 8.0f);
    EXPECT_EQ(sampler.invCellSize, 0.125f);
    EXPECT_EQ(sampler.nx, 201);
    EXPECT_EQ(sampler.ny, 201);
    EXPECT_EQ(sampler.nz, 201);
    // The margin stays 1.5 of the cell asked for; the centre moves with the
    // final cell.
    EXPECT_EQ(sampler.origin, (Vec3{-1.5f + 4.0f, -1.5f + 4.0f, -1.5f + 4.0f}));
    EXPECT_EQ(sampler.occupancy.size(), size_t(201) * 201 * 201);
}

}  // namespace
