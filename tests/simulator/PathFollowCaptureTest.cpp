// Path Follow warps captured from a scene: the path shape's first line as
// segments in domain space, open, closed and reversed, and the warps that
// give nothing (no path, outside their active times).

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/max/Max.h"
#include "platform/max/PathFollow.h"
#include "platform/max/SplineShape.h"
#include "simulator/SceneCapture.h"

namespace {

constexpr int kTicksPerFrame = 160;

struct CaptureCase {
    const char* name;
    std::vector<Point3> knots;
    bool closed;
    int p5;        // 1: reversed
    int p9Frames;  // the warp acts from this frame on
    bool linked;   // the warp references the path node
    int segments;  // 0: the warp gives nothing
    float speed;
    Point3 firstDir;
};

void PrintTo(const CaptureCase& c, std::ostream* os) {
    *os << c.name;
}

class PathFollowSceneTest : public ::testing::TestWithParam<CaptureCase> {
protected:
    void SetUp() override { GetCOREInterface()->ResetScene(); }
    void TearDown() override { GetCOREInterface()->ResetScene(); }
};

const std::vector<Point3> kOpenL{{0, 0, 0}, {60, 0, 0}, {60, 40, 0}};
const std::vector<Point3> kSquare{{0, 0, 0}, {25, 0, 0}, {25, 25, 0}, {0, 25, 0}};

// The path node sits 5 units up and the domain 10 units along x, so every
// point moves by (-10, 0, 5) into domain space. Each segment between knots
// becomes 33 segments (32 inner points).
TEST_P(PathFollowSceneTest, CapturesTheFirstLineInDomainSpace) {
    const CaptureCase& c = GetParam();
    auto* shape = new SplineShape();
    shape->SetSplines({SplineKnots{c.knots, c.closed, false}, SplineKnots{{{0, 0, 0}, {1, 1, 1}}}});
    INode* pathNode = GetCOREInterface()->CreateObjectNode(shape, L"Path");
    Matrix3 lifted(1);
    lifted.SetTrans(Point3(0, 0, 5));
    pathNode->SetNodeTM(0, lifted);
    auto* warp = new PathFollowObject();
    GetCOREInterface()->CreateObjectNode(warp, L"Follow");
    if (c.linked)
        warp->SetPath(pathNode);
    IParamBlock* block = warp->ParamBlock();
    block->SetValue(5, 0, c.p5);
    block->SetValue(9, 0, c.p9Frames * kTicksPerFrame);
    block->SetValue(10, 0, 4800);  // one second to travel the path
    block->SetValue(12, 0, 100 * kTicksPerFrame);
    Matrix3 domain(1);
    domain.SetTrans(Point3(10, 0, 0));

    std::vector<df::PathFollowDesc> descs;
    std::vector<df::PathFollowSeg> segs;
    CapturePathFollow(warp, 0, kTicksPerFrame, Inverse(domain), descs, segs);

    if (c.segments == 0) {
        EXPECT_TRUE(descs.empty());
        EXPECT_TRUE(segs.empty());
        return;
    }
    ASSERT_EQ(descs.size(), 1u);
    const df::PathFollowDesc& d = descs[0];
    EXPECT_EQ(d.firstSeg, 0);
    EXPECT_EQ(d.segCount, c.segments);
    ASSERT_EQ(segs.size(), static_cast<size_t>(c.segments));
    EXPECT_NEAR(d.speed, c.speed, 1e-3f);
    EXPECT_EQ(d.closed != 0, c.closed);
    EXPECT_EQ(d.reversed != 0, c.p5 == 1);
    EXPECT_EQ(d.rangeLimited, 0);
    EXPECT_FLOAT_EQ(d.range, 100.0f);
    const df::Vec3 start = segs.front().start;
    EXPECT_FLOAT_EQ(start.x, c.knots[0].x - 10);
    EXPECT_FLOAT_EQ(start.y, c.knots[0].y);
    EXPECT_FLOAT_EQ(start.z, c.knots[0].z + 5);
    EXPECT_NEAR(segs.front().dir.x, c.firstDir.x, 1e-5f);
    EXPECT_NEAR(segs.front().dir.y, c.firstDir.y, 1e-5f);
    const Point3 last = c.closed ? c.knots.front() : c.knots.back();
    EXPECT_NEAR(segs.back().end.x, last.x - 10, 1e-4f);
    EXPECT_NEAR(segs.back().end.y, last.y, 1e-4f);
    for (size_t i = 1; i < segs.size(); ++i)
        EXPECT_FLOAT_EQ(segs[i].start.x, segs[i - 1].end.x) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PathFollowSceneTest,
    ::testing::Values(CaptureCase{"Open", kOpenL, false, 0, 0, true, 66, 100.f, {1, 0, 0}},
                      CaptureCase{"Closed", kSquare, true, 0, 0, true, 132, 100.f, {1, 0, 0}},
                      CaptureCase{"Reversed", kOpenL, false, 1, 0, true, 66, 100.f, {-1, 0, 0}},
                      CaptureCase{"NoPath", kOpenL, false, 0, 0, false, 0, 0.f, {}},
                      CaptureCase{"BeforeItsStart", kOpenL, false, 0, 10, true, 0, 0.f, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
