#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "solver/ThreadPool.h"
#include "surface/LiquidMeshSmoothing.h"
#include "tests/surface/PostProcessFixtures.h"

namespace df {
namespace {

using test::GridMesh;
using test::MeshTuningFolder;
using test::RoughGrid;
using test::SameBits;

const std::vector<uint8_t> kNoLocks;

TEST_F(MeshTuningFolder, LevelZeroWithoutPassesLeavesTheFrameAlone) {
    FrameData frame = RoughGrid(6);
    frame.normals.assign(frame.vertices.size(), Vec3(1, 2, 3));
    // A triangle soup too: no welding either.
    frame.vertices.push_back({0.5f, 0.5f, 0.5f});
    const FrameData before = frame;
    SmoothLiquidMesh(frame, 0, true, 0, false);
    SmoothLiquidMesh(frame, -2, true, -1, true);
    EXPECT_TRUE(SameBits(frame.vertices, before.vertices));
    EXPECT_TRUE(SameBits(frame.normals, before.normals));
    EXPECT_EQ(frame.indices, before.indices);
}

// The chain is the named passes in order: Taubin iterations of a lambda and
// a mu pass, leveling passes, then the despike.
struct ChainCase {
    const char* name;
    const char* tuning;
    int level;
    int passes;
    std::vector<float> weights;
};

void PrintTo(const ChainCase& c, std::ostream* os) {
    *os << c.name;
}

class SmoothingChain : public MeshTuningFolder, public ::testing::WithParamInterface<ChainCase> {};

TEST_P(SmoothingChain, RunsTheNamedPassesInOrder) {
    WriteTuning(GetParam().tuning);
    FrameData chained = RoughGrid(9);
    FrameData expected = chained;
    SmoothLiquidMesh(chained, GetParam().level, false, GetParam().passes, false);
    for (float weight : GetParam().weights) {
        LaplacianSmoothPass(expected, kNoLocks, weight);
    }
    DespikeMesh(expected, ReadMeshTuning().meshDespike, kNoLocks);
    EXPECT_TRUE(SameBits(chained.vertices, expected.vertices));
    EXPECT_FALSE(SameBits(chained.vertices, RoughGrid(9).vertices));
}

INSTANTIATE_TEST_SUITE_P(
    Levels, SmoothingChain,
    ::testing::Values(
        ChainCase{"LevelOneRunsTwoIterations", "", 1, 0, {0.5f, -0.53f, 0.5f, -0.53f}},
        ChainCase{"ScaledLevelOneRunsNone", "smooth_iter_scale=0.2", 1, 0, {}},
        ChainCase{"ScaledLevelTwoRunsOne", "smooth_iter_scale=0.2", 2, 0, {0.5f, -0.53f}},
        ChainCase{"BackPassSkippedAtZero", "smooth_mu=0", 1, 0, {0.5f, 0.5f}},
        ChainCase{"LevelingAfterTaubin",
                  "smooth_iter_scale=0.5",
                  1,
                  2,
                  {0.5f, -0.53f, 0.697f, -0.71f, 0.697f, -0.71f}},
        ChainCase{
            "LevelingAlone", "visc_relax_mu=0\nmesh_despike=0.5", 0, 3, {0.697f, 0.697f, 0.697f}}),
    [](const ::testing::TestParamInfo<ChainCase>& info) { return std::string(info.param.name); });

TEST(LaplacianSmoothPass, MovesTowardTheNeighbourMeanCountingSharedEdgesTwice) {
    // Vertex 0 in two triangles: neighbours 1, 2 and 2, 3; vertex 2 counts twice.
    FrameData frame;
    frame.vertices = {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {-4, 0, 8}};
    frame.indices = {0, 1, 2, 0, 2, 3};
    LaplacianSmoothPass(frame, kNoLocks, 0.5f);
    // Mean of (4,0,0), (0,4,0), (0,4,0), (-4,0,8) is (0, 2, 2).
    EXPECT_EQ(frame.vertices[0], Vec3(0, 1, 1));
    FrameData locked = frame;
    const std::vector<uint8_t> locks = {1, 0, 0, 0};
    LaplacianSmoothPass(locked, locks, 0.5f);
    EXPECT_EQ(locked.vertices[0], frame.vertices[0]);
}

TEST_F(MeshTuningFolder, WeldingMergesASoupOnAThousandthGrid) {
    WriteTuning("smooth_iter_scale=0\nmesh_despike=0\n");
    // Two triangles sharing an edge, written as a soup; the copy of corner 2
    // sits 0.0004 away (same key), the copy of corner 1 exactly on it.
    FrameData frame;
    frame.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}, {0.0004f, 1, 0}};
    frame.indices = {0, 1, 2, 3, 4, 5};
    frame.vertexVelocities = {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}, {6, 0, 0}};
    frame.vertexColours = {10, 11, 12, 13, 14, 15};
    frame.normals.assign(6, Vec3(0, 0, 1));
    SmoothLiquidMesh(frame, 1, false, 0, false);
    ASSERT_EQ(frame.vertices.size(), 4u);
    EXPECT_EQ(frame.vertices[2], Vec3(0, 1, 0));  // the first vertex of a key stays
    EXPECT_EQ(frame.indices, (std::vector<uint32_t>{0, 1, 2, 1, 3, 2}));
    EXPECT_EQ(frame.vertexVelocities[1], Vec3(3, 0, 0));  // (2 + 4) / 2
    EXPECT_EQ(frame.vertexVelocities[2], Vec3(4.5f, 0, 0));
    EXPECT_EQ(frame.vertexColours, (std::vector<uint32_t>{10, 11, 12, 14}));
    // The soup's normals no longer belong to these vertices.
    EXPECT_TRUE(frame.normals.empty());
}

TEST_F(MeshTuningFolder, WeldingLeavesASharedVertexMeshAndDropsStrayColours) {
    WriteTuning("smooth_iter_scale=0\nmesh_despike=0\n");
    // Two vertices at one place, but already indexed as a mesh (6 indices, 3
    // vertices): never welded.
    FrameData mesh;
    mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}};
    mesh.indices = {0, 1, 2, 0, 2, 1};
    SmoothLiquidMesh(mesh, 1, false, 0, false);
    EXPECT_EQ(mesh.vertices.size(), 3u);
    // A soup 0.0006 apart stays apart; colours of the wrong count are dropped.
    FrameData soup;
    soup.vertices = {{0, 0, 0}, {0.0006f, 0, 0}, {0, 1, 0}};
    soup.indices = {0, 1, 2};
    soup.vertexColours = {1, 2};
    SmoothLiquidMesh(soup, 1, false, 0, false);
    EXPECT_EQ(soup.vertices.size(), 3u);
    EXPECT_TRUE(soup.vertexColours.empty());
}

TEST_F(MeshTuningFolder, BorderLockHoldsTheOuterRing) {
    FrameData frame = RoughGrid(8);  // x and y from 0 to 7
    const FrameData before = frame;
    SmoothLiquidMesh(frame, 3, false, 0, true);
    size_t interiorMoved = 0;
    for (size_t v = 0; v < frame.vertices.size(); ++v) {
        const Vec3& p = before.vertices[v];
        const bool border = p.x == 0.0f || p.x == 7.0f || p.y == 0.0f || p.y == 7.0f;
        if (border) {
            EXPECT_EQ(frame.vertices[v], p) << "vertex " << v;
        } else {
            interiorMoved += frame.vertices[v] == p ? 0 : 1;
        }
    }
    EXPECT_EQ(interiorMoved, 36u);
}

// A fan of `rim` triangles around vertex 0 raised above its rim.
FrameData Fan(int rim) {
    FrameData frame;
    frame.vertices.push_back({0, 0, 1});
    for (int i = 0; i < rim; ++i) {
        const float angle = 2.0f * 3.14159265f * float(i) / float(rim);
        frame.vertices.push_back({std::cos(angle), std::sin(angle), 0});
    }
    for (int i = 0; i < rim; ++i) {
        frame.indices.insert(frame.indices.end(),
                             {0, uint32_t(1 + i), uint32_t(1 + (i + 1) % rim)});
    }
    return frame;
}

TEST(DespikeMesh, OnlyVerticesWithFewNeighboursArePulled) {
    FrameData four = Fan(4);
    DespikeMesh(four, 1.0f, kNoLocks);
    EXPECT_NEAR(four.vertices[0].z, 0.0f, 1e-6f);  // onto the rim's centroid
    FrameData five = Fan(5);
    DespikeMesh(five, 1.0f, kNoLocks);
    EXPECT_EQ(five.vertices[0], Vec3(0, 0, 1));
    FrameData off = Fan(4);
    DespikeMesh(off, 0.0f, kNoLocks);
    EXPECT_EQ(off.vertices[0], Vec3(0, 0, 1));
}

// The tip of a lone triangle, with a speed in mean edge lengths per frame.
struct SpikeCase {
    float edgesPerFrame;
    float strength;
    float pulled;  // fraction of the way to the midpoint of its neighbours
};

void PrintTo(const SpikeCase& c, std::ostream* os) {
    *os << c.edgesPerFrame << " edges per frame, strength " << c.strength;
}

class SpikeTip : public ::testing::TestWithParam<SpikeCase> {};

TEST_P(SpikeTip, IsPulledLessWhenItMovesFast) {
    FrameData frame;
    frame.vertices = {{-1, 0, 0}, {1, 0, 0}, {0, 0, 1}};  // tip 2: mean edge sqrt 2
    frame.indices = {0, 1, 2};
    const float fps = 24.0f;
    const float speed = GetParam().edgesPerFrame * std::sqrt(2.0f) * fps;
    frame.vertexVelocities = {{}, {}, {0, 0, speed}};
    DespikeMesh(frame, GetParam().strength, kNoLocks, fps);
    EXPECT_NEAR(frame.vertices[2].z, 1.0f - GetParam().pulled, 1e-5f);
    EXPECT_EQ(frame.vertices[2].x, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Speeds, SpikeTip,
                         ::testing::Values(SpikeCase{0.0f, 1.0f, 1.0f}, SpikeCase{3.0f, 1.0f, 1.0f},
                                           SpikeCase{6.5f, 1.0f, 0.75f},
                                           SpikeCase{10.0f, 1.0f, 0.5f},
                                           SpikeCase{100.0f, 1.0f, 0.5f},
                                           SpikeCase{0.0f, 0.4f, 0.4f},
                                           SpikeCase{10.0f, 0.4f, 0.2f}),
                         [](const ::testing::TestParamInfo<SpikeCase>& info) {
                             return "Speed" + std::to_string(int(info.param.edgesPerFrame * 10)) +
                                    "TenthsStrength" +
                                    std::to_string(int(info.param.strength * 10)) + "Tenths";
                         });

TEST_F(MeshTuningFolder, RecomputedNormalsAreUnitOrUpWhereNoTriangleCounts) {
    FrameData frame = RoughGrid(5);
    frame.vertices.push_back({50, 50, 50});  // in no triangle
    SmoothLiquidMesh(frame, 1, true, 0, false);
    ASSERT_EQ(frame.normals.size(), frame.vertices.size());
    for (size_t v = 0; v + 1 < frame.vertices.size(); ++v) {
        EXPECT_NEAR(Length(frame.normals[v]), 1.0f, 1e-5f);
        EXPECT_GT(frame.normals[v].z, 0.5f);
    }
    EXPECT_EQ(frame.normals.back(), Vec3(0, 0, 1));
}

TEST(AreaWeightedVertexNormals, WeighByAreaAndLeaveEmptySumsAtZero) {
    // A large triangle facing +z and a small one facing +x share vertex 0.
    const std::vector<Vec3> vertices = {{0, 0, 0},    {4, 0, 0},    {0, 4, 0},
                                        {0, 0.1f, 0}, {0, 0, 0.1f}, {9, 9, 9}};
    const std::vector<uint32_t> indices = {0, 1, 2, 0, 3, 4, 0, 0, 1, 5, 7, 1};
    std::vector<Vec3> normals;
    AreaWeightedVertexNormals(vertices, indices, normals);
    ASSERT_EQ(normals.size(), 6u);
    const Vec3 sum(0.01f, 0, 16);
    EXPECT_NEAR(normals[0].x, sum.x / Length(sum), 1e-6f);
    EXPECT_NEAR(normals[0].z, sum.z / Length(sum), 1e-6f);
    EXPECT_EQ(normals[5], Vec3());  // only in a triangle with an index out of range
}

TEST_F(MeshTuningFolder, NonFiniteVerticesStayPutAndDoNotSpread) {
    FrameData frame = RoughGrid(8);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    frame.vertices[27] = {nan, 3, 0};
    frame.vertices[36] = {4, inf, 0};
    // Degenerate triangles and indices past the end as a damaged file may give.
    frame.indices.insert(frame.indices.end(), {5, 5, 6, 1, 2, 999, 4000000000u, 0, 1});
    SmoothLiquidMesh(frame, 3, true, 20, false);
    for (size_t v = 0; v < frame.vertices.size(); ++v) {
        if (v == 27 || v == 36) {
            continue;
        }
        EXPECT_TRUE(IsFinite(frame.vertices[v])) << "vertex " << v;
        EXPECT_TRUE(IsFinite(frame.normals[v])) << "vertex " << v;
    }
    EXPECT_TRUE(std::isnan(frame.vertices[27].x));
    EXPECT_EQ(frame.vertices[36].y, inf);
}

// A vertex beyond any scene, though finite, is left out as a NaN one is:
// its sums would overflow and spread through the passes. The rest of the
// surface comes out exactly as with NaN there.
TEST_F(MeshTuningFolder, VerticesBeyondAnySceneStayPutLikeNonFiniteOnes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    FrameData far = RoughGrid(8);
    FrameData missing = far;
    far.vertices[27] = {3.4e38f, 3, 0};
    far.vertices[36] = {4, -2.0e9f, 0};
    missing.vertices[27] = {nan, 3, 0};
    missing.vertices[36] = {4, nan, 0};
    SmoothLiquidMesh(far, 3, true, 20, false);
    SmoothLiquidMesh(missing, 3, true, 20, false);
    for (size_t v = 0; v < far.vertices.size(); ++v) {
        if (v == 27 || v == 36) {
            continue;
        }
        EXPECT_EQ(far.vertices[v], missing.vertices[v]) << "vertex " << v;
        EXPECT_EQ(far.normals[v], missing.normals[v]) << "vertex " << v;
    }
    EXPECT_EQ(far.vertices[27], Vec3(3.4e38f, 3, 0));
    EXPECT_EQ(far.vertices[36], Vec3(4, -2.0e9f, 0));
}

TEST_F(MeshTuningFolder, EmptyAndTooSmallMeshesAreLeftAlone) {
    FrameData empty;
    SmoothLiquidMesh(empty, 3, true, 10, true);
    EXPECT_TRUE(empty.vertices.empty());
    EXPECT_TRUE(empty.normals.empty());
    FrameData twoIndices;
    twoIndices.vertices = {{0, 0, 0}, {1, 0, 0}};
    twoIndices.indices = {0, 1};
    SmoothLiquidMesh(twoIndices, 3, true, 10, false);
    EXPECT_EQ(twoIndices.vertices.size(), 2u);
    EXPECT_TRUE(twoIndices.normals.empty());
}

TEST_F(MeshTuningFolder, ResultDoesNotDependOnTheThreadCount) {
    // Large enough that the pool splits every pass into many chunks.
    FrameData serial = RoughGrid(160);
    serial.vertexVelocities.assign(serial.vertices.size(), Vec3(0, 0, 40));
    FrameData parallel = serial;
    ThreadPool one(1);
    ThreadPool four(4);
    SmoothLiquidMesh(serial, 3, true, 15, true, 25.0f, one);
    SmoothLiquidMesh(parallel, 3, true, 15, true, 25.0f, four);
    EXPECT_TRUE(SameBits(serial.vertices, parallel.vertices));
    EXPECT_TRUE(SameBits(serial.normals, parallel.normals));
}

}  // namespace
}  // namespace df
