/*
 * Checks how bubbles are moved against a liquid surface and the walls of the domain, using flat
 * patches whose right answers can be worked out by hand. Most tests build a mesh with Plane, or
 * give none, put records near it with Record, pass both to FitBubblesToSurface or
 * HoldBubblesInViscousLiquid, which change the records in place, and compare positions. The
 * parameterised suites vary depth, radius, walls and strength, while the single tests cover limits
 * and input that must be left alone. Each test builds its own data, so their order does not
 * matter.
 */
#include <gtest/gtest.h>
#include <ostream>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "surface/BubbleFitting.h"

namespace df {
namespace {

// At 1, lengths in cell edges and in world units are the same number, and the expected values
// below rely on that.
constexpr float kStep = 1.0f;  // the cell edge of every plane below

// A square patch of n x n vertices, `kStep` apart along u and v from origin,
// every normal n (pointing out of the liquid).
FrameData Plane(Vec3 origin, Vec3 u, Vec3 v, Vec3 n, int count) {
    FrameData frame;
    for (int j = 0; j < count; ++j)
        for (int i = 0; i < count; ++i) {
            // Vertex (i, j) lands at index j * count + i, the numbering the triangles below use.
            frame.vertices.push_back(origin + (float(i) * kStep) * u + (float(j) * kStep) * v);
            frame.normals.push_back(n);
        }
    // Both triangles of a cell carry the diagonal as their third edge, so the first edge of each
    // is one grid step and the mean of first edges is kStep. The winding agrees with n only where
    // u x v = n, as it is for the patches here.
    for (int j = 0; j + 1 < count; ++j)
        for (int i = 0; i + 1 < count; ++i) {
            const uint32_t a = uint32_t(j * count + i), b = a + 1, c = a + uint32_t(count);
            frame.indices.insert(frame.indices.end(), {a, b, c + 1, c + 1, c, a});
        }
    return frame;
}

// A wall of liquid at x = 0 (liquid at x < 0) spanning y, z in [-8, 8].
FrameData SideSurface() {
    // 17 vertices at steps of 1 from -8 put the middle one, i = j = 8, exactly on the origin.
    return Plane({0, -8, -8}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}, 17);
}

// A liquid top at z = 5 over x, y in [-8, 8].
FrameData TopSurface() {
    return Plane({-8, -8, 5}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 17);
}

// The type defaults to a bubble, so tests name it only for records that must be ignored.
WhitewaterParticle Record(Vec3 p, uint8_t type = kBubble) {
    WhitewaterParticle w;
    w.position = p;
    w.type = type;
    return w;
}

// Sets only the sizes and leaves the closed flags at their defaults. At 100 the walls are far from
// the bubbles placed near the patches.
DomainWalls OpenWalls() {
    DomainWalls walls;
    walls.sizeX = walls.sizeY = walls.sizeZ = 100.0f;
    return walls;
}

TEST(BubbleCellEdgeTest, MeanOfFirstEdgesSkippingMissingVertices) {
    FrameData frame = SideSurface();
    EXPECT_FLOAT_EQ(BubbleCellEdge(frame), kStep);
    // A triangle naming a vertex that does not exist adds nothing.
    frame.indices.insert(frame.indices.begin(), {0, 9999, 1});
    EXPECT_FLOAT_EQ(BubbleCellEdge(frame), kStep);
    // An empty frame has no edge to average and must give 0, not a division by zero.
    EXPECT_EQ(BubbleCellEdge(FrameData{}), 0.0f);
}

struct FitCase {
    // Becomes the end of the test's name, so googletest needs it unique within the suite and free
    // of spaces and punctuation.
    std::string name;
    float x;  // bubble centre in front of the side surface
    float radius;
    float fittedX;
};
// googletest finds this by argument-dependent lookup, so it must stay in the namespace of FitCase;
// without it a failure would print the case as raw bytes.
void PrintTo(const FitCase& c, std::ostream* os) {
    *os << c.name;
}

class FitAgainstSideSurface : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitAgainstSideSurface, BubbleEndsUnderTheSurfaceOrStays) {
    const FitCase& c = GetParam();
    const FrameData surface = SideSurface();
    // Over the tangent disc of the vertex at the origin.
    std::vector<WhitewaterParticle> records = {Record({c.x, 0.1f, 0.1f}),
                                               Record({c.x, 0.1f, 0.1f}, kFoam)};
    // One radius is passed for each record, the foam included, because a list of another length
    // makes the call change nothing.
    FitBubblesToSurface(&surface, records, {c.radius, c.radius}, OpenWalls());
    EXPECT_NEAR(records[0].position.x, c.fittedX, 1e-5f);
    EXPECT_EQ(records[0].position.y, 0.1f);
    EXPECT_EQ(records[0].position.z, 0.1f);
    EXPECT_EQ(records[1].position.x, c.x) << "only bubbles are fitted";
}

// A bubble that is moved ends at x = -radius: from 0.6 with radius 0.2 it goes to -0.2. One
// already that deep stays, as does one 1.5 above, more than an edge out. The large bubble's radius
// spans many vertices of the wall, yet it ends at -3, so their pushes must not add up.
INSTANTIATE_TEST_SUITE_P(
    Cases, FitAgainstSideSurface,
    ::testing::Values(FitCase{"DeepBelowStays", -0.5f, 0.2f, -0.5f},
                      FitCase{"ExactlyOneRadiusUnderStays", -0.2f, 0.2f, -0.2f},
                      FitCase{"StraddlingEndsOneRadiusUnder", -0.1f, 0.2f, -0.2f},
                      FitCase{"AboveWithinOneEdgeMovesUnder", 0.6f, 0.2f, -0.2f},
                      FitCase{"FloatingMoreThanAnEdgeAboveStays", 1.5f, 0.2f, 1.5f},
                      FitCase{"LargeBubbleMovesUnder", 0.5f, 3.0f, -3.0f}),
    [](const auto& info) { return info.param.name; });

TEST(FitBubblesTest, UpwardFacingSurfaceNeverPushes) {
    const FrameData surface = TopSurface();
    // The centre is 0.1 above the top and the bubble straddles it, a position that would be
    // corrected in front of a side surface.
    std::vector<WhitewaterParticle> records = {Record({0.1f, 0.2f, 5.1f})};
    FitBubblesToSurface(&surface, records, {0.3f}, OpenWalls());
    EXPECT_EQ(records[0].position.z, 5.1f);
}

TEST(FitBubblesTest, SearchReachesAtMostFourCells) {
    // A radius of ten edges would cover a vertex six cells away, but the
    // search stops four cells out; three cells away is found.
    for (const auto& [offset, moves] : {std::pair{6.0f, false}, std::pair{3.0f, true}}) {
        // Five vertices from z = -2 put one at z = 0, so the nearest vertex is exactly `offset`
        // away along y.
        const FrameData surface = Plane({0, offset, -2}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}, 5);
        std::vector<WhitewaterParticle> records = {Record({0.5f, 0.0f, 0.0f})};
        FitBubblesToSurface(&surface, records, {10.0f}, OpenWalls());
        EXPECT_EQ(records[0].position.x != 0.5f, moves) << "vertex " << offset << " cells away";
    }
}

TEST(FitBubblesTest, NothingChangesWithoutABubbleOrWithMismatchedRadii) {
    const FrameData surface = SideSurface();
    DomainWalls closed = OpenWalls();
    closed.closedX = closed.closedBottom = true;
    // z = -3 is below the closed floor, so any wall clamping would show as a lifted record.
    const std::vector<WhitewaterParticle> before = {Record({0.5f, 0, -3}, kFoam),
                                                    Record({0.5f, 0, -3}, kSpray)};
    std::vector<WhitewaterParticle> records = before;
    FitBubblesToSurface(&surface, records, {0.2f, 0.2f}, closed);
    EXPECT_EQ(records[0].position, before[0].position) << "not even the walls clamp";

    records = {Record({0.5f, 0, -3})};
    // Two radii for one bubble: the whole call is refused, walls included.
    FitBubblesToSurface(&surface, records, {0.2f, 0.2f}, closed);
    EXPECT_EQ(records[0].position, Vec3(0.5f, 0, -3));
    // The count matches here, but a bubble of radius 0 is left alone too, even below the floor.
    FitBubblesToSurface(&surface, records, {0.0f}, closed);
    EXPECT_EQ(records[0].position, Vec3(0.5f, 0, -3));
}

// The expected values take x as centred on 0, from -sizeX / 2 to sizeX / 2, and z as running from
// the floor at 0 up to sizeZ.
struct WallCase {
    std::string name;
    bool closedX, closedBottom, closedTop;
    float sizeX, sizeZ, radius;
    Vec3 start;
    Vec3 held;
};
void PrintTo(const WallCase& c, std::ostream* os) {
    *os << c.name;
}

class FitInsideWalls : public ::testing::TestWithParam<WallCase> {};

TEST_P(FitInsideWalls, BubbleIsHeldInsideTheClosedWalls) {
    const WallCase& c = GetParam();
    DomainWalls walls;
    walls.closedX = c.closedX;
    walls.closedBottom = c.closedBottom;
    walls.closedTop = c.closedTop;
    walls.sizeX = c.sizeX;
    walls.sizeY = 10.0f;
    walls.sizeZ = c.sizeZ;
    std::vector<WhitewaterParticle> records = {Record(c.start)};
    // No surface at all: the walls still hold.
    FitBubblesToSurface(nullptr, records, {c.radius}, walls);
    EXPECT_NEAR(records[0].position.x, c.held.x, 1e-5f);
    EXPECT_NEAR(records[0].position.y, c.held.y, 1e-5f);
    EXPECT_NEAR(records[0].position.z, c.held.z, 1e-5f);
}

// With sizeX 10 and radius 1 the centre may reach 10 / 2 - 1 = 4, so 7 becomes 4. Where the bubble
// does not fit, it goes to the middle: at sizeZ 1.5 the floor asks for z >= 1 and the ceiling for
// z <= 0.5, so it is put at 0.75.
INSTANTIATE_TEST_SUITE_P(
    Cases, FitInsideWalls,
    ::testing::Values(
        WallCase{
            "ClosedXClampsToOneRadiusInside", true, false, false, 10, 10, 1, {7, 0, 3}, {4, 0, 3}},
        WallCase{"NarrowClosedXPutsItOnTheCentre",
                 true,
                 false,
                 false,
                 1,
                 10,
                 1,
                 {0.3f, 0, 3},
                 {0, 0, 3}},
        WallCase{"OpenXLeavesIt", false, false, false, 10, 10, 1, {7, 0, 3}, {7, 0, 3}},
        WallCase{"FloorLiftsIt", false, true, false, 10, 10, 1, {0, 0, 0.2f}, {0, 0, 1}},
        WallCase{"CeilingLowersIt", false, false, true, 10, 10, 1, {0, 0, 9.5f}, {0, 0, 9}},
        WallCase{"FloorAndCeilingTooCloseCentreIt",
                 false,
                 true,
                 true,
                 10,
                 1.5f,
                 1,
                 {0, 0, 0.1f},
                 {0, 0, 0.75f}},
        WallCase{"CeilingWithoutFloorLeavesLowBubbles",
                 false,
                 false,
                 true,
                 10,
                 10,
                 1,
                 {0, 0, -4},
                 {0, 0, -4}}),
    [](const auto& info) { return info.param.name; });

TEST(FitBubblesTest, UnplaceablePositionsAreLeftAsTheyAre) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // A surface with a vertex as far out as the far bubble: neither takes part.
    FrameData surface = SideSurface();
    // Appended after the triangles were built, so no index refers to it; the matching normal keeps
    // both arrays the same length.
    surface.vertices.push_back({3e7f, 0, 0});
    surface.normals.push_back({1, 0, 0});
    DomainWalls closed = OpenWalls();
    closed.closedX = closed.closedY = closed.closedBottom = closed.closedTop = true;
    // The finite coordinates matter as well: z = 0 is less than a radius above the closed floor,
    // so a clamp on the good axes alone would lift it. One bad coordinate must leave the whole
    // position untouched.
    for (const Vec3& p : {Vec3(nan, 0, 0), Vec3(0.1f, inf, 0), Vec3(0, 0, -inf)}) {
        std::vector<WhitewaterParticle> records = {Record(p)};
        FitBubblesToSurface(&surface, records, {0.2f}, closed);
        HoldBubblesInViscousLiquid(surface, records, 0.2f, 1.0f);
        const Vec3& q = records[0].position;
        // NaN is unequal to itself, so x is compared only when it is a number. Infinities compare
        // equal and need no such care.
        EXPECT_TRUE(std::isnan(q.x) == std::isnan(p.x) && (std::isnan(p.x) || q.x == p.x));
        EXPECT_EQ(q.y, p.y);
        EXPECT_EQ(q.z, p.z);
    }
    std::vector<WhitewaterParticle> far = {Record({3e7f, 0.3f, 0.2f})};
    FitBubblesToSurface(&surface, far, {0.2f}, OpenWalls());
    HoldBubblesInViscousLiquid(surface, far, 0.2f, 1.0f);
    EXPECT_EQ(far[0].position, Vec3(3e7f, 0.3f, 0.2f));
}

// Keep scales the result, not the viscosity: 0.8 with keep 0.6 gives the full 0.6. The values fit
// a ramp from 0 to 0.8, where viscosity 0.4 gives t = 0.5 and t * t * (3 - 2 * t) = 0.5. Negative
// viscosity counts as none, and higher viscosity adds nothing.
TEST(ViscousBubbleHoldTest, SmoothstepOfViscosityTimesKeep) {
    EXPECT_EQ(ViscousBubbleHold(0.0f, 1.0f), 0.0f);
    EXPECT_EQ(ViscousBubbleHold(-1.0f, 1.0f), 0.0f);
    EXPECT_FLOAT_EQ(ViscousBubbleHold(0.4f, 1.0f), 0.5f);
    EXPECT_FLOAT_EQ(ViscousBubbleHold(0.8f, 0.6f), 0.6f);
    EXPECT_FLOAT_EQ(ViscousBubbleHold(3.0f, 0.6f), 0.6f);
    EXPECT_EQ(ViscousBubbleHold(1.0f, 0.0f), 0.0f);
}

struct HoldCase {
    std::string name;
    float z;  // bubble height under the top at z = 5
    float strength;
    float heldZ;
};
void PrintTo(const HoldCase& c, std::ostream* os) {
    *os << c.name;
}

class HoldUnderTop : public ::testing::TestWithParam<HoldCase> {};

// Half bubble size 0.25 lies within 0.1 .. 0.4 edges: depth 0.25.
TEST_P(HoldUnderTop, BubbleMovesTowardDepthUnderItsNearestVertex) {
    const HoldCase& c = GetParam();
    const FrameData surface = TopSurface();
    // The nearest vertex is (0, 0, 5), so full strength aims at z = 5 - 0.25 = 4.75.
    std::vector<WhitewaterParticle> records = {Record({0.2f, 0.1f, c.z}),
                                               Record({0.2f, 0.1f, c.z}, kSpray)};
    HoldBubblesInViscousLiquid(surface, records, 0.25f, c.strength);
    EXPECT_NEAR(records[0].position.z, c.heldZ, 1e-5f);
    EXPECT_EQ(records[0].position.x, 0.2f);
    EXPECT_EQ(records[1].position.z, c.z);
}

// Strength is the share of the way to 4.75 that is covered: from 5.25 at 0.5, half of the 0.5 gap
// gives 5.0. Movement is only downward, so a bubble at 4.0 is not raised. The last two cases
// bracket the reach of the vertex search.
INSTANTIATE_TEST_SUITE_P(Cases, HoldUnderTop,
                         ::testing::Values(HoldCase{"AboveGoesToDepth", 5.5f, 1.0f, 4.75f},
                                           HoldCase{"HalfStrengthGoesHalfway", 5.25f, 0.5f, 5.0f},
                                           HoldCase{"DeeperThanDepthStays", 4.0f, 1.0f, 4.0f},
                                           HoldCase{"NoStrengthNoMove", 5.5f, 0.0f, 5.5f},
                                           HoldCase{"TwoCellsAwayStillFound", 7.2f, 1.0f, 4.75f},
                                           HoldCase{"ThreeCellsAwayStays", 8.5f, 1.0f, 8.5f}),
                         [](const auto& info) { return info.param.name; });

TEST(HoldBubblesTest, DepthIsHeldToTheCellEdge) {
    const FrameData surface = TopSurface();
    // 0.01 is raised to 0.1 edges and 5.0 cut to 0.4 edges, so the bubble ends at 4.9 and 4.6.
    for (const auto& [half, depth] : {std::pair{0.01f, 0.1f}, std::pair{5.0f, 0.4f}}) {
        std::vector<WhitewaterParticle> records = {Record({0, 0, 5.5f})};
        HoldBubblesInViscousLiquid(surface, records, half, 1.0f);
        EXPECT_NEAR(records[0].position.z, 5.0f - depth, 1e-5f) << "half size " << half;
    }
}

}  // namespace
}  // namespace df
