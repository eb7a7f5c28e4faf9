/*
 * Checks that the ocean mesh is laid out without holes, folds or overflow, and that chunked work
 * covers its range exactly. Tables of settings are compared with the counts and ring radii they
 * must give. The layout tests compute counts first, hand them to LayOutOceanMesh and then walk the
 * faces or ask for the spacing, since each step reads what the one before it filled. The relax
 * tests build an OceanRelaxMap from a boat zone before a radius or vertex goes through it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "ocean/OceanChunks.h"
#include "ocean/OceanMeshLayout.h"

// The ocean mesh's shape: element counts, ring spacing, face order and
// winding, the boats' pull on the vertices, and the chunked threads.

namespace df {
namespace {

// One row of settings and the counts they must give. Rows that fit follow vertices = (n + 1)^2 + 4
// n j and faces = 2 (n^2 + 4 n j): n = 1000 and j = 200 give 1002001 + 800000 = 1802001 and 2 *
// 1800000 = 3600000.
struct CountCase {
    const char* name;
    int32_t segments;
    int32_t rings;
    float detail;
    bool fits;
    int32_t n;
    int32_t j;
    int64_t vertices;
    int64_t faces;
};

// GoogleTest finds this overload through the argument's namespace and prints the row's name in a
// failure; without it the struct would show as raw bytes.
void PrintTo(const CountCase& c, std::ostream* os) {
    *os << c.name;
}

class OceanMeshCountsTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(OceanMeshCountsTest, SegmentsRingsAndElements) {
    const CountCase& c = GetParam();
    OceanMeshCounts counts;
    ASSERT_EQ(ComputeOceanMeshCounts(c.segments, c.rings, c.detail, counts), c.fits);
    if (!c.fits) {
        return;
    }
    EXPECT_EQ(counts.n, c.n);
    EXPECT_EQ(counts.j, c.j);
    EXPECT_EQ(counts.vertices, c.vertices);
    EXPECT_EQ(counts.faces, c.faces);
}

// Counts beyond the int range are refused: 50001^2 is about 2.5e9, above 2147483647. Small
// settings are raised instead, so 16 * 0.1 = 1.6 segments still become 8.
INSTANTIATE_TEST_SUITE_P(
    Table, OceanMeshCountsTest,
    ::testing::Values(
        CountCase{"DefaultsFullDetail", 1000, 500, 1.0f, true, 1000, 200, 1802001, 3600000},
        CountCase{"DefaultsViewport", 1000, 500, 0.1f, true, 100, 20, 10201 + 8000,
                  2 * (10000 + 8000)},
        CountCase{"SmallestViewport", 16, 16, 0.1f, true, 8, 4, 81 + 128, 2 * (64 + 128)},
        CountCase{"OddSegmentsRoundDownToEven", 17, 16, 1.0f, true, 16, 6, 289 + 384,
                  2 * (256 + 384)},
        CountCase{"LargestBlockValues", 2048, 512, 1.0f, true, 2048, 205,
                  2049LL * 2049 + 4LL * 2048 * 205, 2 * (2048LL * 2048 + 4LL * 2048 * 205)},
        CountCase{"VerticesBeyondInt", 50000, 512, 1.0f, false, 0, 0, 0, 0},
        CountCase{"RingsBeyondInt", 16, 2000000000, 1.0f, false, 0, 0, 0, 0},
        CountCase{"NotFinite", 1000, 500, INFINITY, false, 0, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct RingCase {
    const char* name;
    float detail;
    float outer;
    int32_t n;
    int32_t j;
};

void PrintTo(const RingCase& c, std::ostream* os) {
    *os << c.name;
}

class OceanRingsTest : public ::testing::TestWithParam<RingCase> {};

TEST_P(OceanRingsTest, RadiiIncreaseStrictlyAndEndAtTheOuterRadius) {
    const RingCase& c = GetParam();
    const std::vector<float> radii = OceanRingHalfSizes(c.detail, c.outer, c.n, c.j);
    ASSERT_EQ(radii.size(), size_t(c.j));
    float previous = c.detail;
    for (size_t l = 0; l < radii.size(); ++l) {
        EXPECT_GT(radii[l], previous) << "ring " << l;
        previous = radii[l];
    }
    EXPECT_EQ(radii.back(), c.outer);
}

// The rows fall on both sides of even spacing. With a grid step of 2 * 5000 / 1000 = 10, 200 equal
// steps cover 2000 of the 85000 to fill, so the steps must grow; in the narrow band they must
// shrink.
INSTANTIATE_TEST_SUITE_P(
    Table, OceanRingsTest,
    ::testing::Values(RingCase{"DefaultsGrowGeometrically", 5000, 90000, 1000, 200},
                      RingCase{"ViewportDefaults", 5000, 90000, 100, 20},
                      // 200 grid steps of 100 would reach 25000, far past 6000.
                      RingCase{"NarrowBandWouldFold", 5000, 6000, 100, 200},
                      RingCase{"BandJustWiderThanTheRings", 1000, 1000 + 4 * 250.1f, 8, 4},
                      RingCase{"HugeOuterRadius", 50, 5e6f, 8, 4},
                      RingCase{"SmallestOcean", 10, 100, 2048, 205}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OceanRingGrowthTest, StepsFillTheSpan) {
    // 4 rings from step 10 spanning 150: 10 (b^4 - 1) / (b - 1) = 150 at b = 2.
    EXPECT_NEAR(OceanRingGrowth(10.0, 150.0, 4), 2.0, 1e-6);
    // Four steps of 10 already fill 40. At a growth of 1 the formula above is 0 / 0, so this case
    // needs an answer of its own.
    EXPECT_EQ(OceanRingGrowth(10.0, 40.0, 4), 1.0);
    // Grid step 2 D / N = 25, but four of them overshoot 150: even steps of
    // (150 - 100) / 4 instead.
    const std::vector<float> radii = OceanRingHalfSizes(100.0f, 150.0f, 8, 4);
    EXPECT_EQ(radii, (std::vector<float>{112.5f, 125.0f, 137.5f, 150.0f}));
}

// Signed area of a face in the plane: positive when it faces +z.
double SignedArea(const OceanMeshLayout& layout, int64_t a, int64_t b, int64_t c) {
    // Half the cross product of the edges from a to b and from a to c, widened to double before
    // the subtraction. Corners (0, 0), (1, 0), (0, 1) give 0.5 * (1 * 1 - 0 * 0) = 0.5; swapping
    // two of them flips the sign.
    const double ax = layout.planeX[a], ay = layout.planeY[a];
    const double bx = layout.planeX[b] - ax, by = layout.planeY[b] - ay;
    const double cx = layout.planeX[c] - ax, cy = layout.planeY[c] - ay;
    return 0.5 * (bx * cy - by * cx);
}

// The checks support each other: positive areas rule out flipped faces, the total rules out gaps
// and overlaps that do not cancel, and the edge counts rule out cracks where neighbours do not
// share vertices.
TEST(OceanMeshFacesTest, FacesTileTheSquareFacingUpWithOneOuterBoundary) {
    OceanMeshCounts counts;
    ASSERT_TRUE(ComputeOceanMeshCounts(16, 20, 1.0f, counts));
    OceanMeshLayout layout;
    LayOutOceanMesh(counts, 100.0f, 1000.0f, layout);
    std::map<std::pair<int64_t, int64_t>, int> edges;
    double area = 0.0;
    int64_t faces = 0;
    bool upward = true;
    ForEachOceanFace(counts.n, counts.j, [&](int64_t f, int64_t a, int64_t b, int64_t c, bool) {
        EXPECT_EQ(f, faces++);
        ASSERT_LT(std::max({a, b, c}), counts.vertices);
        const double s = SignedArea(layout, a, b, c);
        upward = upward && s > 0.0;
        area += s;
        for (auto [p, q] : {std::pair{a, b}, std::pair{b, c}, std::pair{c, a}}) {
            // Neighbours run along a shared edge in opposite directions, so the ends are sorted to
            // count both under one key.
            ++edges[{std::min(p, q), std::max(p, q)}];
        }
    });
    EXPECT_EQ(faces, counts.faces);
    EXPECT_TRUE(upward);
    // Without gaps or overlaps the faces cover the outer square exactly.
    EXPECT_NEAR(area, 2000.0 * 2000.0, 1e-3 * 2000.0 * 2000.0);
    int boundary = 0;
    for (const auto& [edge, uses] : edges) {
        ASSERT_LE(uses, 2);
        boundary += uses == 1;
    }
    EXPECT_EQ(boundary, 4 * counts.n);  // the outer ring only
}

TEST(OceanMeshLayoutTest, SpacingIsTheMeanEdgeLength) {
    OceanMeshCounts counts;
    ASSERT_TRUE(ComputeOceanMeshCounts(16, 16, 1.0f, counts));
    OceanMeshLayout layout;
    LayOutOceanMesh(counts, 80.0f, 5000.0f, layout);
    ASSERT_TRUE(ComputeOceanSpacing(layout));
    // k is the length of a grid row, so 4 * k + 4 is row 4, column 4, away from the grid's border.
    // It lies 40 from the centre along both axes, and the ring radius is that 40, not the diagonal
    // 56.6.
    const int64_t k = counts.n + 1;
    // Grid cells are 10 wide: inside the grid every edge is 10 long.
    EXPECT_FLOAT_EQ(layout.spacing[size_t(4 * k + 4)], 10.0f);
    EXPECT_FLOAT_EQ(layout.ringRadius[size_t(4 * k + 4)], 40.0f);
    // The outermost ring's vertices are coarser than any grid vertex.
    EXPECT_GT(layout.spacing.back(), layout.spacing[0]);
}

struct ZoneCase {
    const char* name;
    OceanBoatZone zone;
};

void PrintTo(const ZoneCase& c, std::ostream* os) {
    *os << c.name;
}

class OceanRelaxTest : public ::testing::TestWithParam<ZoneCase> {};

// The map takes a distance as a share of the zone's radius and returns the new share. Stepping
// backwards would fold the mesh, and moving 1 would tear the surface at the zone's edge.
TEST_P(OceanRelaxTest, MapIsMonotoneContinuousAndKeepsTheRim) {
    OceanRelaxMap map;
    ASSERT_TRUE(MakeOceanRelaxMap(GetParam().zone, map));
    EXPECT_LT(map.s, 0.999f);
    EXPECT_NEAR(OceanRelaxRadius(map, 1.0f), 1.0f, 1e-5f);
    EXPECT_EQ(OceanRelaxRadius(map, 0.0f), 0.0f);
    float previous = 0.0f;
    constexpr int kSteps = 4000;
    for (int i = 1; i <= kSteps; ++i) {
        const float f = float(i) / kSteps;
        const float g = OceanRelaxRadius(map, f);
        EXPECT_GE(g, previous) << "f " << f;
        // One step of f is 1 / 4000, so this allows a slope of up to 4 and catches a jump above
        // 0.001.
        EXPECT_LT(g - previous, 4.0f / kSteps) << "jump at f " << f;
        previous = g;
    }
    // Near the boat the vertices come closer together by S.
    EXPECT_NEAR(OceanRelaxRadius(map, 0.5f * map.r) / (0.5f * map.r), map.s, 1e-5f);
}

INSTANTIATE_TEST_SUITE_P(Table, OceanRelaxTest,
                         ::testing::Values(ZoneCase{"SmallBoatWideArea", {0, 0, 400, 12, 0.2f}},
                                           ZoneCase{"StrongestPull", {0, 0, 1000, 1, 0.01f}},
                                           ZoneCase{"LongHull", {0, 0, 300, 100, 0.5f}},
                                           ZoneCase{"DetailRatioSetsTheScale",
                                                    {0, 0, 300, 10, 0.8f}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OceanRelaxTest, ZonesThatWouldNotPullAreSkipped) {
    OceanRelaxMap map;
    EXPECT_FALSE(MakeOceanRelaxMap({0, 0, 0.0f, 10, 0.2f}, map));
    EXPECT_FALSE(MakeOceanRelaxMap({0, 0, 100, 50, 0.2f}, map));  // R0 / 0.4 >= 1
    EXPECT_FALSE(MakeOceanRelaxMap({0, 0, 100, 1, 1.0f}, map));
}

TEST(OceanRelaxTest, VerticesMoveTowardTheBoatAndTheRimStays) {
    // Centre (10, 0) and radius 100: the first point is 20 away and has to move, though not past
    // the boat, while the one at -200 is 210 away and must not change at all.
    const OceanBoatZone zone{10, 0, 100, 6, 0.3f};
    OceanRelaxMap map;
    ASSERT_TRUE(MakeOceanRelaxMap(zone, map));
    std::vector<float> x{30, 110, 10, 10 + 100, -200};
    std::vector<float> y{0, 0, 0, 0.0f, 0};
    RelaxOceanVertices(x.data(), y.data(), zone, map, 0, int64_t(x.size()));
    EXPECT_LT(x[0], 30.0f);
    EXPECT_GT(x[0], 10.0f);
    EXPECT_EQ(x[1], 110.0f);   // on the rim
    EXPECT_EQ(x[2], 10.0f);    // at the boat
    EXPECT_EQ(x[4], -200.0f);  // outside
}

// Marks every index a run hands out.
std::vector<int> CoverageOf(int64_t n, const OceanChunkOptions& options, bool& ok) {
    // The sized constructor zeroes the counters. Being atomic, they lose no increment when two
    // threads get the same index, so a duplicate shows as 2.
    std::vector<std::atomic<int>> seen(static_cast<size_t>(n));
    ok = ParallelOceanChunks(
        n,
        [&](int64_t first, int64_t end) {
            for (int64_t i = first; i < end; ++i) {
                seen[size_t(i)].fetch_add(1);
            }
        },
        options);
    std::vector<int> counts;
    for (auto& s : seen) {
        counts.push_back(s.load());
    }
    return counts;
}

TEST(OceanChunksTest, EveryIndexRunsOnceWhateverTheThreads) {
    // 2047 is one chunk by the check below, and 100003 is prime, so it cannot be cut into several
    // equal chunks longer than one index.
    for (int64_t n : {1, 2047, 2048, 5000, 100003}) {
        for (int32_t threads : {1, 3, 16}) {
            bool ok = false;
            const std::vector<int> counts = CoverageOf(n, {threads, nullptr}, ok);
            EXPECT_TRUE(ok);
            EXPECT_EQ(std::count(counts.begin(), counts.end(), 1), n) << n << " " << threads;
        }
    }
    EXPECT_EQ(OceanChunkCount(2047), 1);
    EXPECT_LE(OceanChunkCount(1 << 20), kOceanChunkMaxThreads);
}

TEST(OceanChunksTest, AThreadThatCannotStartLeavesItsChunksToTheCaller) {
    if (std::thread::hardware_concurrency() < 2) {
        GTEST_SKIP() << "one hardware thread: no chunk threads";
    }
    std::atomic<int> started{0};
    OceanChunkOptions options;
    // The first call gives a real thread; later calls throw what std::thread itself throws when
    // the system cannot start another.
    options.startThread = [&started](std::function<void()> body) {
        if (started.fetch_add(1) >= 1) {
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        return std::thread(std::move(body));
    };
    bool ok = false;
    const std::vector<int> counts = CoverageOf(100000, options, ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(std::count(counts.begin(), counts.end(), 1), 100000);
    EXPECT_GE(started.load(), 2);
}

// An exception that leaves a std::thread's body ends the program, so it has to be caught within
// the run and turned into a false result.
TEST(OceanChunksTest, AnExceptionInAChunkIsReportedNotThrown) {
    for (int32_t threads : {1, 16}) {
        std::atomic<int> ran{0};
        bool ok = true;
        EXPECT_NO_THROW(ok = ParallelOceanChunks(100000,
                                                 [&ran](int64_t first, int64_t) {
                                                     // Counted before the throw, so the total includes
                                                     // the failing chunk and shows that the others still
                                                     // ran.
                                                     ran.fetch_add(1);
                                                     if (first == 0) {
                                                         throw std::runtime_error("chunk failed");
                                                     }
                                                 },
                                                 {threads, nullptr}));
        EXPECT_FALSE(ok);
        EXPECT_EQ(ran.load(), OceanChunkCount(100000, {threads, nullptr}));
    }
}

}  // namespace
}  // namespace df
