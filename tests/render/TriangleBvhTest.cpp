// The renderer's box hierarchy on boxes no sound mesh has: infinite, NaN,
// at both ends of the float range, of zero size, all with one centre. It
// builds, leaves out the boxes that are not boxes, and a ray still reaches
// every usable box it crosses (the hierarchy only culls).

#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "platform/vray/TriangleBvh.h"

using VUtils::TriangleBox;
using VUtils::TriangleBvh;

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TriangleBox Box(float x0, float y0, float z0, float x1, float y1, float z1) {
    return TriangleBox{{x0, y0, z0}, {x1, y1, z1}};
}

// Boxes of a sound mesh: a few hundred small boxes scattered over a cube of
// side 20 round the origin.
std::vector<TriangleBox> SoundBoxes(uint64_t seed, int count) {
    std::mt19937_64 random(seed);
    auto uniform = [&](double lo, double hi) {
        return static_cast<float>(lo + (hi - lo) * (random() >> 11) * 0x1.0p-53);
    };
    std::vector<TriangleBox> boxes;
    for (int i = 0; i < count; ++i) {
        const float x = uniform(-10, 10), y = uniform(-10, 10), z = uniform(-10, 10);
        const float s = uniform(0.05, 1.5);
        boxes.push_back(Box(x, y, z, x + s, y + s * 0.5f, z + s));
    }
    return boxes;
}

bool Usable(const TriangleBox& b) {
    for (int a = 0; a < 3; ++a)
        if (!std::isfinite(b.lo[a]) || !std::isfinite(b.hi[a]) || b.lo[a] > b.hi[a])
            return false;
    return true;
}

// Whether the ray origin + t dir, 0 <= t <= reach, meets the box; in double,
// so far boxes are judged exactly.
bool Crosses(const TriangleBox& b, const double o[3], const double d[3], double reach) {
    double near = 0.0, far = reach;
    for (int a = 0; a < 3; ++a) {
        if (d[a] == 0.0) {
            if (o[a] < b.lo[a] || o[a] > b.hi[a])
                return false;
            continue;
        }
        double t0 = (b.lo[a] - o[a]) / d[a], t1 = (b.hi[a] - o[a]) / d[a];
        if (t0 > t1)
            std::swap(t0, t1);
        near = std::max(near, t0);
        far = std::min(far, t1);
        if (near > far)
            return false;
    }
    return true;
}

std::set<uint32_t> Visited(const TriangleBvh& bvh, const float o[3], const float d[3],
                           float reach) {
    std::set<uint32_t> visited;
    bvh.traverse(o, d, reach, [&](uint32_t triangle) {
        visited.insert(triangle);
        return reach;
    });
    return visited;
}

struct BoxCase {
    const char* name;
    // Adds the hostile boxes to a sound set.
    std::function<void(std::vector<TriangleBox>&)> spoil;
};

void PrintTo(const BoxCase& c, std::ostream* os) {
    *os << c.name;
}

class HostileBoxes : public testing::TestWithParam<BoxCase> {};

TEST_P(HostileBoxes, BuildLeavesOutWhatIsNoBoxAndRaysReachEveryBoxTheyCross) {
    std::vector<TriangleBox> boxes = SoundBoxes(7, 600);
    GetParam().spoil(boxes);
    TriangleBvh bvh;
    bvh.build(boxes);
    size_t usable = 0;
    for (const TriangleBox& b : boxes)
        usable += Usable(b) ? 1 : 0;
    ASSERT_EQ(bvh.empty(), usable == 0);
    // Leaves of at most a few boxes, two children a node: a bounded tree.
    EXPECT_LE(bvh.nodeCount(), static_cast<int>(2 * usable + 1));

    std::mt19937_64 random(11);
    auto uniform = [&](double lo, double hi) {
        return static_cast<float>(lo + (hi - lo) * (random() >> 11) * 0x1.0p-53);
    };
    const float directions[][3] = {{0, 0, -1}, {1, 0, 0},     {0.3f, -0.5f, 0.81f},
                                   {1, 1, 1},  {-0.2f, 1, 0}, {1e-20f, 0, 1}};
    for (int ray = 0; ray < 400; ++ray) {
        const float o[3] = {uniform(-14, 14), uniform(-14, 14), uniform(-14, 14)};
        const float* d = directions[ray % 6];
        const float reach = ray % 4 == 0 ? FLT_MAX : uniform(1, 40);
        const std::set<uint32_t> visited = Visited(bvh, o, d, reach);
        const double od[3] = {o[0], o[1], o[2]}, dd[3] = {d[0], d[1], d[2]};
        for (uint32_t i = 0; i < boxes.size(); ++i) {
            if (!Usable(boxes[i])) {
                EXPECT_EQ(visited.count(i), 0u) << "box " << i << " is no box";
                continue;
            }
            if (Crosses(boxes[i], od, dd, reach)) {
                EXPECT_EQ(visited.count(i), 1u) << "ray " << ray << " crosses box " << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, HostileBoxes,
    testing::Values(
        BoxCase{"SoundBoxesOnly", [](std::vector<TriangleBox>&) {}},
        BoxCase{"InfiniteExtents",
                [](std::vector<TriangleBox>& b) {
                    b.push_back(Box(0, 0, 0, kInf, 1, 1));
                    b.push_back(Box(-kInf, -kInf, -kInf, kInf, kInf, kInf));
                    b.push_back(Box(2, 2, 2, 3, 3, kInf));
                }},
        BoxCase{"NotANumberCorners",
                [](std::vector<TriangleBox>& b) {
                    b.push_back(Box(kNaN, 0, 0, 1, 1, 1));
                    b.push_back(Box(0, 0, 0, 1, kNaN, 1));
                    b.push_back(Box(kNaN, kNaN, kNaN, kNaN, kNaN, kNaN));
                }},
        BoxCase{"LargestFloatsAtBothEnds",
                [](std::vector<TriangleBox>& b) {
                    b.push_back(Box(3.4e38f, 3.4e38f, 3.4e38f, FLT_MAX, FLT_MAX, FLT_MAX));
                    b.push_back(Box(-FLT_MAX, -FLT_MAX, -FLT_MAX, -3.4e38f, -3.4e38f, -3.4e38f));
                    b.push_back(Box(-FLT_MAX, 0, 0, FLT_MAX, 1, 1));
                }},
        BoxCase{"ManyBoxesAtTheLargestFloat",
                [](std::vector<TriangleBox>& b) {
                    for (int i = 0; i < 40; ++i)
                        b.push_back(Box(3.4e38f, 0, 0, FLT_MAX, 1.0f + i, 1));
                }},
        BoxCase{"ZeroSizeBoxesAtOnePoint",
                [](std::vector<TriangleBox>& b) {
                    for (int i = 0; i < 200; ++i)
                        b.push_back(Box(1, 2, 3, 1, 2, 3));
                }},
        BoxCase{"NestedBoxesWithOneCentre",
                [](std::vector<TriangleBox>& b) {
                    for (int i = 1; i <= 100; ++i) {
                        const float s = 0.01f * i;
                        b.push_back(Box(-s, -s, -s, s, s, s));
                    }
                }},
        BoxCase{"DenormalBoxes",
                [](std::vector<TriangleBox>& b) {
                    for (int i = 0; i < 50; ++i)
                        b.push_back(Box(1e-45f * i, 0, 0, 1e-44f * i, 1e-40f, 1e-39f));
                }},
        BoxCase{"InvertedBoxes",
                [](std::vector<TriangleBox>& b) { b.push_back(Box(1, 1, 1, 0, 0, 0)); }},
        BoxCase{"NothingUsable",
                [](std::vector<TriangleBox>& b) { b.assign(5, Box(kNaN, 0, 0, kInf, 1, 1)); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Rays that cannot be followed meet nothing; rays along an axis, or with a
// direction too small to invert, still find what lies on their line.
TEST(HostileRays, RaysFromNowhereMeetNothingAndFlatRaysStayOnTheirLine) {
    std::vector<TriangleBox> boxes = SoundBoxes(3, 300);
    boxes.push_back(Box(-0.5f, -0.5f, -20, 0.5f, 0.5f, -19));  // box 300, below the origin
    TriangleBvh bvh;
    bvh.build(boxes);
    const float down[3] = {0, 0, -1};
    for (float bad : {kNaN, kInf, -kInf}) {
        const float o[3] = {0, bad, 30};
        EXPECT_TRUE(Visited(bvh, o, down, FLT_MAX).empty()) << bad;
    }
    const float above[3] = {0, 0, 30};
    for (const auto& d : {std::array<float, 3>{0, 0, -1}, std::array<float, 3>{1e-42f, 0, -1},
                          std::array<float, 3>{kNaN, 0, -1}}) {
        const std::set<uint32_t> visited = Visited(bvh, above, d.data(), FLT_MAX);
        EXPECT_EQ(visited.count(300), 1u) << d[0];
    }
    const float still[3] = {0, 0, 0};
    Visited(bvh, above, still, FLT_MAX);  // no direction at all: only must not fail
}

}  // namespace
