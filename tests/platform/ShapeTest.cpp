// Shapes as polylines (steps, closing, smooth knots, optimising straight
// segments), the classic parameter block's numbers, and the Path Follow
// warp's block and path reference.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "platform/max/Max.h"
#include "platform/max/PathFollow.h"
#include "platform/max/SplineShape.h"

namespace {

const std::vector<Point3> kOpenL{{0, 0, 0}, {60, 0, 0}, {60, 40, 0}};
const std::vector<Point3> kSquare{{0, 0, 0}, {25, 0, 0}, {25, 25, 0}, {0, 25, 0}};

struct PolyCase {
    const char* name;
    std::vector<Point3> knots;
    bool closed;
    bool smooth;
    int steps;
    bool optimize;
    int points;  // -1: no line at all
};

void PrintTo(const PolyCase& c, std::ostream* os) {
    *os << c.name;
}

class PolyShapeTest : public ::testing::TestWithParam<PolyCase> {};

TEST_P(PolyShapeTest, KnotsAndStepsMakeTheLine) {
    const PolyCase& c = GetParam();
    SplineShape shape;
    shape.SetSplines({SplineKnots{c.knots, c.closed, c.smooth}});
    PolyShape lines;
    shape.MakePolyShape(0, lines, c.steps, c.optimize ? TRUE : FALSE);
    if (c.points < 0) {
        EXPECT_EQ(lines.NumLines(), 0);
        return;
    }
    ASSERT_EQ(lines.NumLines(), 1);
    const PolyLine& line = lines.lines[0];
    ASSERT_EQ(line.NumPts(), c.points);
    EXPECT_EQ(line.IsClosed() != FALSE, c.closed && c.knots.size() > 1);
    // Every knot is a point of the line, in order.
    const int perSegment = c.optimize && !c.smooth
                               ? 1
                               : (c.steps == PSHAPE_BUILTIN_STEPS ? shape.Steps() : c.steps) + 1;
    for (size_t k = 0; k < c.knots.size(); ++k) {
        const Point3& p = line[static_cast<int>(k) * perSegment].p;
        EXPECT_FLOAT_EQ(p.x, c.knots[k].x) << k;
        EXPECT_FLOAT_EQ(p.y, c.knots[k].y) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PolyShapeTest,
    ::testing::Values(PolyCase{"OpenTwoSteps", kOpenL, false, false, 2, false, 7},
                      PolyCase{"ClosedTwoSteps", kSquare, true, false, 2, false, 12},
                      PolyCase{"OwnSteps", kOpenL, false, false, PSHAPE_BUILTIN_STEPS, false, 15},
                      PolyCase{"StraightOptimised", kOpenL, false, false, 32, true, 3},
                      PolyCase{"SmoothKeepsItsSteps", kOpenL, false, true, 2, true, 7},
                      PolyCase{"OneKnot", {{1, 2, 3}}, true, false, 4, false, 1},
                      PolyCase{"NoKnots", {}, false, false, 4, false, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// Corner knots give straight segments; smooth knots bend the line towards
// the next knot while still passing through every knot.
TEST(SplineShape, SmoothKnotsBendBetweenKnots) {
    SplineShape shape;
    shape.SetSplines({SplineKnots{kOpenL, false, false}, SplineKnots{kOpenL, false, true}});
    PolyShape lines;
    shape.MakePolyShape(0, lines, 3, FALSE);
    ASSERT_EQ(lines.NumLines(), 2);
    // The second inner point of the first segment, halfway from (0,0) to (60,0).
    const Point3 corner = lines.lines[0][2].p;
    const Point3 smooth = lines.lines[1][2].p;
    EXPECT_FLOAT_EQ(corner.x, 30.f);
    EXPECT_FLOAT_EQ(corner.y, 0.f);
    EXPECT_LT(smooth.y, 0.f);  // swings out before turning up towards (60, 40)
    EXPECT_EQ(shape.NumberOfCurves(0), 2);
}

TEST(ClassicParamBlock, ValuesConvertBetweenTheTwoNumberTypes) {
    const ParamBlockDescID desc[] = {{TYPE_INT, nullptr, TRUE, 0}, {TYPE_FLOAT, nullptr, TRUE, 1}};
    IParamBlock* block = CreateParameterBlock(desc, 2, 3);
    EXPECT_EQ(block->SuperClassID(), PARAMETER_BLOCK_CLASS_ID);
    EXPECT_EQ(block->GetParameterType(0), TYPE_INT);
    EXPECT_EQ(block->GetParameterType(2), TYPE_VOID);
    EXPECT_TRUE(block->SetValue(0, 0, 2.6f));  // an integer rounds
    EXPECT_TRUE(block->SetValue(1, 0, 7));
    EXPECT_FALSE(block->SetValue(1, 0, std::numeric_limits<float>::quiet_NaN()));
    EXPECT_FALSE(block->SetValue(5, 0, 1));
    Interval valid = FOREVER;
    int i = 0;
    float f = 0.f;
    EXPECT_TRUE(block->GetValue(0, 0, f, valid));
    EXPECT_EQ(f, 3.f);
    EXPECT_TRUE(block->GetValue(1, 0, i, valid));
    EXPECT_EQ(i, 7);
    EXPECT_TRUE(block->SetValue(1, 0, 3e9f));
    EXPECT_FALSE(block->GetValue(1, 0, i, valid));  // no int holds it
    EXPECT_FALSE(block->GetValue(-1, 0, f, valid));
    block->MaybeAutoDelete();
}

// The warp's times default to a hundred frames of the scene's frame length
// at creation; the path reference lets go when its node is deleted.
TEST(PathFollowWarp, CreatesItsBlockAndDropsADeletedPath) {
    GetCOREInterface()->ResetScene();
    const int ticksPerFrame = GetTicksPerFrame();
    auto* warp = static_cast<PathFollowObject*>(GetPathFollowDesc()->Create(FALSE));
    INode* warpNode = GetCOREInterface()->CreateObjectNode(warp, L"Follow");
    EXPECT_EQ(warpNode->GetObjectRef()->SuperClassID(), WSM_OBJECT_CLASS_ID);
    IParamBlock* block = warp->ParamBlock();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->NumParams(), kPathFollowParamCount);
    Interval valid = FOREVER;
    int p0 = 0, p10 = 0, p12 = 0;
    float p1 = 0.f;
    block->GetValue(0, 0, p0, valid);
    block->GetValue(1, 0, p1, valid);
    block->GetValue(10, 0, p10, valid);
    block->GetValue(12, 0, p12, valid);
    EXPECT_EQ(p0, 1);
    EXPECT_EQ(p1, 100.f);
    EXPECT_EQ(p10, 100 * ticksPerFrame);
    EXPECT_EQ(p12, 100 * ticksPerFrame);
    EXPECT_EQ(warp->GetForceField(warpNode), nullptr);

    INode* path = GetCOREInterface()->CreateObjectNode(new SplineShape(), L"Path");
    warp->SetPath(path);
    EXPECT_EQ(warp->GetReference(1), path);
    GetCOREInterface()->DeleteNode(path);
    EXPECT_EQ(warp->Path(), nullptr);
    GetCOREInterface()->ResetScene();
}

}  // namespace
