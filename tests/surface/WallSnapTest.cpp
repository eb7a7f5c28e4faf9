/*
 * Checks how SnapMeshToClosedWalls pulls mesh vertices onto nearby closed walls of a box centred
 * on zero in x and y, with its floor at z = 0. Each table row adjusts a fully closed box, builds
 * one triangle with a chosen normal, snaps it in place and compares its first vertex. Separate
 * tests cover stored normals, malformed meshes and equal results for different thread counts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "solver/ThreadPool.h"
#include "surface/WallSnap.h"
#include "tests/surface/PostProcessFixtures.h"

namespace df {
namespace {

using test::SameBits;

// A domain of 10 x 10 x 10 with cells of 0.5: margin m = 0.65.
constexpr float kHalf = 5.0f;
constexpr float kHeight = 10.0f;
constexpr float kMargin = 0.65f;

// The starting box for the tests: x and y walls at -5 and 5, floor at 0, ceiling at 10. Rows open
// walls from here through their adjust function.
DomainWalls AllClosed() {
    DomainWalls walls;
    walls.closedX = walls.closedY = walls.closedBottom = walls.closedTop = true;
    walls.sizeX = walls.sizeY = 2.0f * kHalf;
    walls.sizeZ = kHeight;
    walls.cellSize = 0.5f;
    return walls;
}

// One small triangle at p whose face normal is n (unit), so p's
// area-weighted normal is n.
FrameData TriangleFacing(const Vec3& p, const Vec3& n) {
    // The helper axis must not be nearly parallel to n, or the cross product shrinks towards zero
    // and the division by its length breaks down. A mostly vertical n therefore takes the x axis.
    const Vec3 helper = std::fabs(n.z) < 0.9f ? Vec3(0, 0, 1) : Vec3(1, 0, 0);
    Vec3 t1 = Cross(helper, n);
    t1 = t1 / Length(t1);
    // This order makes t1 x t2 equal n, so the winding 0, 1, 2 faces along n. With n = (1, 0, 0),
    // t1 is (0, 1, 0) and t2 is (0, 0, 1); swapping them would flip the normal.
    const Vec3 t2 = Cross(n, t1);
    FrameData frame;
    frame.vertices = {p, p + t1 * 0.01f, p + t2 * 0.01f};
    frame.indices = {0, 1, 2};
    return frame;
}

Vec3 Unit(float x, float y, float z) {
    const Vec3 v(x, y, z);
    return v / Length(v);
}

struct SnapCase {
    const char* name;
    Vec3 position;
    Vec3 normal;  // before normalising
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*adjust)(DomainWalls&);
    Vec3 expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in failure
// messages.
void PrintTo(const SnapCase& c, std::ostream* os) {
    *os << c.name;
}

class WallSnap : public ::testing::TestWithParam<SnapCase> {};

TEST_P(WallSnap, MovesOnlyVerticesThatFaceANearbyClosedWall) {
    const SnapCase& c = GetParam();
    DomainWalls walls = AllClosed();
    c.adjust(walls);
    FrameData frame = TriangleFacing(c.position, Unit(c.normal.x, c.normal.y, c.normal.z));
    SnapMeshToClosedWalls(frame, walls);
    // Only the vertex at the given position is checked; the other two exist to give it a normal.
    // Expected values repeat the expressions of the starting position, so an untouched coordinate
    // has the same rounding.
    EXPECT_EQ(frame.vertices[0], c.expected);
}

void KeepAll(DomainWalls&) {}

// Rows bracket the limits from both sides. At x = 4.415 the gap is 0.585, inside the margin: a
// normal with x of 0.5 snaps to 5, one with 0.2 stays. A gap of 0.715 stays even when facing the
// wall squarely. Once a vertex is on one wall, the second is easier to reach: after the floor
// snap, a normal x of 0 suffices, while -0.5 still prevents it. The row starting at x = -5 reaches
// the floor although its normal tilts slightly upwards.
INSTANTIATE_TEST_SUITE_P(
    Vertices, WallSnap,
    ::testing::Values(SnapCase{"FacingTheXWall",
                               {kHalf - 0.9f * kMargin, 0, 5},
                               {0.5f, 0, 0.866f},
                               KeepAll,
                               {kHalf, 0, 5}},
                      SnapCase{"BarelyFacingTheXWallStays",
                               {kHalf - 0.9f * kMargin, 0, 5},
                               {0.2f, 0, 0.98f},
                               KeepAll,
                               {kHalf - 0.9f * kMargin, 0, 5}},
                      SnapCase{"BeyondTheMarginStays",
                               {kHalf - 1.1f * kMargin, 0, 5},
                               {1, 0, 0},
                               KeepAll,
                               {kHalf - 1.1f * kMargin, 0, 5}},
                      SnapCase{"OpenXWallStays",
                               {kHalf - 0.5f * kMargin, 0, 5},
                               {1, 0, 0},
                               [](DomainWalls& w) { w.closedX = false; },
                               {kHalf - 0.5f * kMargin, 0, 5}},
                      SnapCase{"OceanLinkedNeverSnaps",
                               {kHalf - 0.5f * kMargin, 0, 0.1f},
                               {1, 0, -1},
                               [](DomainWalls& w) { w.oceanLinked = true; },
                               {kHalf - 0.5f * kMargin, 0, 0.1f}},
                      SnapCase{"FacingTheNegativeYWall",
                               {0, -kHalf + 0.5f * kMargin, 5},
                               {0, -0.6f, 0.8f},
                               KeepAll,
                               {0, -kHalf, 5}},
                      SnapCase{"FacingTheCeiling",
                               {1, 1, kHeight - 0.5f * kMargin},
                               {0, 0.2f, 1},
                               KeepAll,
                               {1, 1, kHeight}},
                      // The floor first, then the x wall in the second pass: a normal
                      // along the wall suffices there.
                      SnapCase{"FloorVertexNearTheXWallGoesIntoTheCorner",
                               {kHalf - 0.5f * kMargin, 0, 0.3f * kMargin},
                               {0, 0, -1},
                               KeepAll,
                               {kHalf, 0, 0}},
                      SnapCase{"FloorVertexFacingAwayFromTheXWallStaysOnTheFloor",
                               {kHalf - 0.5f * kMargin, 0, 0.3f * kMargin},
                               {-0.5f, 0, -0.866f},
                               KeepAll,
                               {kHalf - 0.5f * kMargin, 0, 0}},
                      SnapCase{"VertexOnAWallAlreadyGoesOntoTheFloor",
                               {-kHalf, 2, 0.5f * kMargin},
                               {-1, 0, 0.2f},
                               KeepAll,
                               {-kHalf, 2, 0}},
                      SnapCase{"FloorClosedOnlyLeavesTheXWallAlone",
                               {kHalf - 0.5f * kMargin, 0, 0.3f * kMargin},
                               {0, 0, -1},
                               [](DomainWalls& w) { w.closedX = w.closedY = w.closedTop = false; },
                               {kHalf - 0.5f * kMargin, 0, 0}}),
    [](const ::testing::TestParamInfo<SnapCase>& info) { return std::string(info.param.name); });

TEST(WallSnapNormals, AreRecomputedOnlyWhenPresentAndSomethingMoved) {
    const DomainWalls walls = AllClosed();
    FrameData withNormals = TriangleFacing({kHalf - 0.1f, 0, 5}, {1, 0, 0});
    // Length 7 is no valid unit normal, so a recomputed value is easy to tell from this one.
    withNormals.normals.assign(3, Vec3(0, 0, 7));
    SnapMeshToClosedWalls(withNormals, walls);
    // Stops here if nothing snapped, since the normal check below relies on a move.
    ASSERT_EQ(withNormals.vertices[0].x, kHalf);
    EXPECT_NEAR(Length(withNormals.normals[0]), 1.0f, 1e-5f);

    FrameData without = TriangleFacing({kHalf - 0.1f, 0, 5}, {1, 0, 0});
    SnapMeshToClosedWalls(without, walls);
    EXPECT_TRUE(without.normals.empty());

    // The centre of the box is 5 from each wall, far outside the margin, so the placeholder
    // normals must survive.
    FrameData still = TriangleFacing({0, 0, 5}, {1, 0, 0});
    still.normals.assign(3, Vec3(0, 0, 7));
    SnapMeshToClosedWalls(still, walls);
    EXPECT_EQ(still.normals[0], Vec3(0, 0, 7));
}

TEST(WallSnapNormals, NonFiniteVerticesAndEmptyMeshesAreLeftAlone) {
    const DomainWalls walls = AllClosed();
    FrameData frame = TriangleFacing({kHalf - 0.1f, 0, 5}, {1, 0, 0});
    frame.vertices.push_back({NAN, 0, 0.1f});
    // Adds a triangle with a NaN corner, one that uses a single vertex three times, and one whose
    // index 77 lies beyond the four vertices. Vertex 0 belongs to two of them and must still snap
    // by its good triangle.
    frame.indices.insert(frame.indices.end(), {0, 1, 3, 3, 3, 3, 0, 1, 77});
    SnapMeshToClosedWalls(frame, walls);
    EXPECT_EQ(frame.vertices[0].x, kHalf);
    // NaN never equals itself, so an equality check could not confirm this.
    EXPECT_TRUE(std::isnan(frame.vertices[3].x));
    EXPECT_EQ(frame.vertices[3].z, 0.1f);  // its normal is unknown: no snap
    FrameData empty;
    SnapMeshToClosedWalls(empty, walls);
    EXPECT_TRUE(empty.vertices.empty());
}

TEST(WallSnapNormals, ResultDoesNotDependOnTheThreadCount) {
    // A rough sheet spanning the whole floor of the domain.
    FrameData serial = test::GridMesh(150, 10.0f / 149.0f, [](float x, float y) {
        return 0.2f + 0.3f * std::sin(x * 3.0f) * std::cos(y * 2.0f);
    });
    // Shifts the sheet by 5 in x and y to match the box, whose walls lie at -5 and 5. Its heights
    // run from about -0.1 to 0.5, within the margin of the floor.
    for (Vec3& p : serial.vertices) {
        p.x -= kHalf;
        p.y -= kHalf;
    }
    // Normals are recomputed only when present, so fill them to bring that step into the
    // comparison too.
    serial.normals.assign(serial.vertices.size(), Vec3());
    FrameData parallel = serial;
    ThreadPool one(1);
    ThreadPool four(4);
    SnapMeshToClosedWalls(serial, AllClosed(), one);
    SnapMeshToClosedWalls(parallel, AllClosed(), four);
    // Exact comparison matters because float sums depend on their order: a thread-dependent order
    // could change the last bits.
    EXPECT_TRUE(SameBits(serial.vertices, parallel.vertices));
    EXPECT_TRUE(SameBits(serial.normals, parallel.normals));
    // Guards against an empty success, as two meshes that never moved would match as well. A
    // vertex on several walls counts once.
    size_t onWalls = 0;
    for (const Vec3& p : serial.vertices) {
        onWalls += p.z == 0.0f || std::fabs(p.x) == kHalf || std::fabs(p.y) == kHalf ? 1 : 0;
    }
    EXPECT_GT(onWalls, 500u);
}

}  // namespace
}  // namespace df
