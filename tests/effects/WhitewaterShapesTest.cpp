// The render shapes of whitewater: both closed and facing outward, laid out
// particle by particle with face ids by type, normals and velocities, and
// refused before building when a mesh could not hold them.

#include <gtest/gtest.h>

#include <string>

#include <climits>
#include <cmath>
#include <map>
#include <ostream>
#include <utility>

#include "effects/WhitewaterShapes.h"

namespace {

using df::Cross;
using df::Dot;

// Every directed edge once and its reverse once (closed, consistently
// wound), and the signed volume (positive: faces point outwards).
void ExpectClosedOutward(const df::Vec3* v, const uint32_t* indices, int triangles,
                         float expectedVolume) {
    std::map<std::pair<uint32_t, uint32_t>, int> edges;
    double volume = 0.0;
    for (int t = 0; t < triangles; ++t) {
        const uint32_t* tri = indices + 3 * t;
        for (int k = 0; k < 3; ++k)
            ++edges[{tri[k], tri[(k + 1) % 3]}];
        volume += Dot(v[tri[0]], Cross(v[tri[1]], v[tri[2]])) / 6.0;
        // Each face's normal points away from the centre.
        const df::Vec3 n = Cross(v[tri[1]] - v[tri[0]], v[tri[2]] - v[tri[0]]);
        EXPECT_GT(Dot(n, v[tri[0]] + v[tri[1]] + v[tri[2]]), 0.0f) << "triangle " << t;
    }
    for (const auto& [edge, uses] : edges) {
        EXPECT_EQ(uses, 1) << edge.first << "-" << edge.second;
        EXPECT_EQ(edges.count({edge.second, edge.first}), 1u) << edge.first << "-" << edge.second;
    }
    EXPECT_EQ(edges.size(), static_cast<std::size_t>(triangles * 3));
    EXPECT_NEAR(volume, expectedVolume, 1e-4);
}

TEST(WhitewaterShapes, IcosahedronIsAClosedOutwardUnitShape) {
    const df::WhitewaterIcosahedron& shape = df::BubbleIcosahedron();
    ASSERT_EQ(shape.vertices.size(), 12u);
    ASSERT_EQ(shape.indices.size(), 60u);
    for (const df::Vec3& v : shape.vertices)
        EXPECT_NEAR(std::sqrt(Dot(v, v)), 1.0f, 1e-6f);
    // The volume of an icosahedron of circumradius 1.
    ExpectClosedOutward(shape.vertices.data(), shape.indices.data(), 20, 2.53615f);
}

TEST(WhitewaterShapes, OctahedronIsAClosedOutwardShape) {
    ExpectClosedOutward(df::kOctahedronAxes, df::kOctahedronIndices, 8, 4.0f / 3.0f);
}

df::WhitewaterParticle Record(df::Vec3 p, uint8_t type, df::Vec3 velocity = {}) {
    df::WhitewaterParticle w;
    w.position = p;
    w.velocity = velocity;
    w.type = type;
    return w;
}

TEST(WhitewaterFrameGeometry, ShapesByTypeWithIdsNormalsAndVelocities) {
    const std::vector<df::WhitewaterParticle> records = {Record({0, 0, 0}, df::kBubble, {1, 0, 0}),
                                                         Record({10, 0, 0}, df::kFoam, {0, 2, 0}),
                                                         Record({20, 0, 0}, 7, {0, 0, 3})};
    df::WhitewaterDisplaySettings s;
    for (float& v : s.var)
        v = 0.0f;
    s.size[0] = 2.0f, s.size[1] = 4.0f, s.size[2] = 6.0f;
    std::vector<const df::WhitewaterParticle*> kept;
    df::SelectWhitewater(records, s, kept);
    ASSERT_EQ(kept.size(), 3u);
    // Moved by +100 in z and doubled in x.
    df::WetTransform m;
    m.row[0] = {2, 0, 0};
    m.row[3] = {0, 0, 100};
    df::FrameData out;
    ASSERT_TRUE(df::BuildWhitewaterFrameGeometry(kept, s, m, out));
    ASSERT_EQ(out.vertices.size(), 12u + 6u + 6u);
    ASSERT_EQ(out.indices.size(), (20u + 8u + 8u) * 3u);
    ASSERT_EQ(out.faceIds.size(), 36u);
    ASSERT_EQ(out.normals.size(), out.vertices.size());
    ASSERT_EQ(out.vertexVelocities.size(), out.vertices.size());
    for (int f = 0; f < 36; ++f)
        EXPECT_EQ(out.faceIds[f], f < 20 ? 2 : f < 28 ? 1 : 0) << f;
    // The bubble: radius 3 round (0, 0, 100), normals the unit directions.
    for (int k = 0; k < 12; ++k) {
        const df::Vec3 d = out.vertices[k] - df::Vec3{0, 0, 100};
        EXPECT_NEAR(std::sqrt(Dot(d, d)), 3.0f, 1e-5f);
        EXPECT_NEAR(Dot(out.normals[k], d / 3.0f), 1.0f, 1e-5f);
        EXPECT_EQ(out.vertexVelocities[k], (df::Vec3{2, 0, 0}));
    }
    // The foam octahedron: radius 2 round (20, 0, 100), +x first.
    EXPECT_EQ(out.vertices[12], (df::Vec3{22, 0, 100}));
    EXPECT_EQ(out.normals[13], (df::Vec3{-1, 0, 0}));
    EXPECT_EQ(out.vertexVelocities[12], (df::Vec3{0, 2, 0}));
    // Type 7 is spray: radius 1, its triangles index its own vertices.
    EXPECT_EQ(out.vertices[18 + 5], (df::Vec3{40, 0, 99}));
    for (std::size_t i = 28 * 3; i < out.indices.size(); ++i)
        EXPECT_GE(out.indices[i], 18u);
    EXPECT_TRUE(out.particlePositions.empty() && out.whitewater.empty());
}

TEST(WhitewaterFrameGeometry, NothingKeptGivesAnEmptyFrame) {
    df::FrameData out;
    out.vertices.assign(3, df::Vec3{});
    EXPECT_FALSE(df::BuildWhitewaterFrameGeometry({}, {}, {}, out));
    EXPECT_TRUE(out.vertices.empty() && out.indices.empty() && out.faceIds.empty());
}

struct FitCase {
    const char* name;
    uint64_t vertices, triangles;
    bool fits;
};

void PrintTo(const FitCase& c, std::ostream* os) {
    *os << c.name;
}

class WhitewaterCountLimits : public ::testing::TestWithParam<FitCase> {};

// A mesh counts vertices and faces in ints; larger selections are refused
// before anything is allocated.
TEST_P(WhitewaterCountLimits, CountsBeyondAnIntAreRefused) {
    const FitCase& c = GetParam();
    EXPECT_EQ(df::WhitewaterShapesFit({c.vertices, c.triangles}), c.fits);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, WhitewaterCountLimits,
    ::testing::Values(FitCase{"small", 12, 20, true},
                      FitCase{"at_the_limit", INT_MAX, INT_MAX, true},
                      FitCase{"vertices_over", uint64_t(INT_MAX) + 1, 8, false},
                      FitCase{"triangles_over", 6, uint64_t(INT_MAX) + 1, false},
                      FitCase{"wrapped_32_bits", uint64_t(1) << 32, 20, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WhitewaterShapeCounts, CountedPerTypeByte) {
    const std::vector<df::WhitewaterParticle> records = {
        Record({}, df::kBubble), Record({}, df::kSpray), Record({}, df::kFoam), Record({}, 9)};
    std::vector<const df::WhitewaterParticle*> kept;
    for (const df::WhitewaterParticle& w : records)
        kept.push_back(&w);
    const df::WhitewaterShapeCounts counts = df::CountWhitewaterShapes(kept);
    EXPECT_EQ(counts.vertices, 12u + 3u * 6u);
    EXPECT_EQ(counts.triangles, 20u + 3u * 8u);
}

}  // namespace
