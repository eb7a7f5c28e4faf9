// A cache file whose records hold values no frame can hold (not finite, or
// far outside the frame) reads as the rest of the frame: a bad particle or
// whitewater record goes alone, a bad vertex goes with its triangles, and
// the arrays that belong to each kind stay aligned. A file whose quantisation
// cannot decode to finite values is refused.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "surface/CacheFile.h"
#include "surface/CacheRecordFilter.h"
#include "surface/CoordinateLimit.h"
#include "tests/surface/CacheTestFrames.h"
#include "tests/surface/TestFiles.h"

namespace df {
namespace {

using test::ByteBuilder;
using test::ReadBytes;
using test::RichFrame;
using test::ScratchFolder;
using test::WriteBytes;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Where the values of the written rich frame stand in its version-3 file (its
// particles span x -5..7, y 1..3, z 0..9).
constexpr size_t kVertexCount = 4, kIndexCount = 12, kParticleCount = 5;
constexpr size_t kQuantisationAt = 32;
constexpr size_t kVerticesAt = 72;
constexpr size_t kIndicesAt = kVerticesAt + kVertexCount * 24;
constexpr size_t kWhitewaterAt = kIndicesAt + kIndexCount * 4 + kParticleCount * 6;

size_t VertexAt(size_t vertex, int axis) {
    return kVerticesAt + vertex * 12 + size_t(axis) * 4;
}
size_t WhitewaterAt(size_t record, int axis) {
    return kWhitewaterAt + record * 24 + size_t(axis) * 4;
}

void PutFloat(std::vector<uint8_t>& bytes, size_t at, float value) {
    std::memcpy(&bytes[at], &value, sizeof value);
}

template <class T>
std::vector<T> Pick(const std::vector<T>& values, const std::vector<size_t>& which) {
    std::vector<T> picked;
    for (size_t i : which) {
        picked.push_back(values[i]);
    }
    return picked;
}

struct DamageCase {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    // What stays of the undamaged frame: vertices, triangle corners in the
    // new numbering, whitewater records. Every particle stays.
    std::vector<size_t> vertices;
    std::vector<uint32_t> indices;
    std::vector<size_t> whitewater;
    // Values the damage changed in records that stay.
    std::function<void(FrameData&)> staying = [](FrameData&) {};
};

void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<size_t> kAllVertices = {0, 1, 2, 3};
const std::vector<uint32_t> kAllTriangles = {0, 1, 2, 0, 2, 3, 0, 3, 1, 1, 3, 2};
const std::vector<size_t> kAllWhitewater = {0, 1, 2};

class DamagedRecords : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedRecords, ReadAsTheRestOfTheFrameInEveryMode) {
    const DamageCase& c = GetParam();
    ScratchFolder folder;
    ASSERT_TRUE(WriteCacheFrame(folder.File("whole.qkc"), RichFrame()));
    std::vector<uint8_t> bytes = ReadBytes(folder.Path() / "whole.qkc");
    c.damage(bytes);
    WriteBytes(folder.Path() / "damaged.qkc", bytes);
    // The same bytes decode the same way: what stays is compared with the
    // undamaged file's own reading.
    FrameData whole;
    ASSERT_TRUE(ReadCacheFrame(folder.File("whole.qkc"), whole));
    c.staying(whole);

    for (int mode = 0; mode < 3; ++mode) {
        const bool meshOnly = mode == 1, particlesOnly = mode == 2;
        FrameData frame;
        ASSERT_TRUE(ReadCacheFrame(folder.File("damaged.qkc"), frame, meshOnly, particlesOnly))
            << "mode " << mode;
        if (particlesOnly) {
            EXPECT_TRUE(frame.vertices.empty() && frame.indices.empty());
        } else {
            EXPECT_EQ(frame.vertices, Pick(whole.vertices, c.vertices));
            EXPECT_EQ(frame.indices, c.indices);
            EXPECT_EQ(frame.normals, Pick(whole.normals, c.vertices));
            EXPECT_EQ(frame.vertexVelocities, Pick(whole.vertexVelocities, c.vertices));
            EXPECT_EQ(frame.vertexColours, Pick(whole.vertexColours, c.vertices));
        }
        if (meshOnly) {
            EXPECT_TRUE(frame.particlePositions.empty() && frame.whitewater.empty());
            continue;
        }
        EXPECT_EQ(frame.particlePositions, whole.particlePositions);
        EXPECT_EQ(frame.particleVelocities, whole.particleVelocities);
        EXPECT_EQ(frame.particleColours, whole.particleColours);
        const std::vector<WhitewaterParticle> kept = Pick(whole.whitewater, c.whitewater);
        ASSERT_EQ(frame.whitewater.size(), kept.size());
        for (size_t i = 0; i < kept.size(); ++i) {
            EXPECT_EQ(frame.whitewater[i].position, kept[i].position) << i;
            EXPECT_EQ(frame.whitewater[i].life, kept[i].life) << i;
            // The flag section is read in record order before any record goes.
            EXPECT_EQ(frame.whitewater[i].liquidId, kept[i].liquidId) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedRecords,
    testing::Values(
        DamageCase{"TwoWhitewaterRecordsAtTheLargestFloat",
                   [](std::vector<uint8_t>& b) {
                       PutFloat(b, WhitewaterAt(0, 0), FLT_MAX);
                       PutFloat(b, WhitewaterAt(2, 2), -3.4e38f);
                   },
                   kAllVertices,
                   kAllTriangles,
                   {1}},
        DamageCase{"WhitewaterPositionNotANumber",
                   [](std::vector<uint8_t>& b) { PutFloat(b, WhitewaterAt(1, 1), kNaN); },
                   kAllVertices,
                   kAllTriangles,
                   {0, 2}},
        DamageCase{"OneVertexNotANumber",
                   [](std::vector<uint8_t>& b) { PutFloat(b, VertexAt(3, 1), kNaN); },
                   {0, 1, 2},
                   {0, 1, 2},
                   kAllWhitewater},
        DamageCase{"OneVertexInfinite",
                   [](std::vector<uint8_t>& b) { PutFloat(b, VertexAt(1, 0), kInfinity); },
                   {0, 2, 3},
                   {0, 1, 2},
                   kAllWhitewater},
        DamageCase{"VerticesAtTheLargestFloat",
                   [](std::vector<uint8_t>& b) {
                       PutFloat(b, VertexAt(0, 0), FLT_MAX);
                       PutFloat(b, VertexAt(1, 2), -FLT_MAX);
                   },
                   {2, 3},
                   {},
                   kAllWhitewater},
        DamageCase{"VertexFarOutsideTheLiquid",
                   [](std::vector<uint8_t>& b) { PutFloat(b, VertexAt(0, 2), 1.0e7f); },
                   {1, 2, 3},
                   {0, 2, 1},
                   kAllWhitewater},
        DamageCase{"VertexWithinReachOfTheLiquidStays",
                   [](std::vector<uint8_t>& b) { PutFloat(b, VertexAt(2, 0), 1.5e5f); },
                   kAllVertices, kAllTriangles, kAllWhitewater,
                   [](FrameData& f) { f.vertices[2].x = 1.5e5f; }},
        DamageCase{"DenormalCoordinatesStay",
                   [](std::vector<uint8_t>& b) {
                       PutFloat(b, VertexAt(1, 1), 1e-40f);
                       PutFloat(b, WhitewaterAt(0, 2), -1e-45f);
                   },
                   kAllVertices, kAllTriangles, kAllWhitewater,
                   [](FrameData& f) {
                       f.vertices[1].y = 1e-40f;
                       f.whitewater[0].position.z = -1e-45f;
                   }},
        DamageCase{"WhitewaterJustBeyondReach",
                   [](std::vector<uint8_t>& b) { PutFloat(b, WhitewaterAt(2, 1), 2.0e5f + 4.0f); },
                   kAllVertices,
                   kAllTriangles,
                   {0, 1}},
        DamageCase{"TriangleNamingAMissingVertex",
                   [](std::vector<uint8_t>& b) {
                       const uint32_t past = 4;
                       std::memcpy(&b[kIndicesAt + 4 * 4], &past, sizeof past);
                   },
                   kAllVertices,
                   {0, 1, 2, 0, 3, 1, 1, 3, 2},
                   kAllWhitewater}),
    [](const auto& info) { return std::string(info.param.name); });

// The quantisation block decodes every 16-bit value: a block that cannot
// decode to finite usable values makes the whole file unreadable.
TEST(DamagedQuantisation, IsRefusedInEveryMode) {
    ScratchFolder folder;
    ASSERT_TRUE(WriteCacheFrame(folder.File("whole.qkc"), RichFrame()));
    const std::vector<uint8_t> whole = ReadBytes(folder.Path() / "whole.qkc");
    struct Damage {
        int value;  // which of the ten floats
        float to;
    };
    const Damage damages[] = {
        {0, kNaN}, {4, kInfinity}, {6, kNaN},   {7, -kInfinity}, {8, kInfinity},
        {9, kNaN}, {3, FLT_MAX},   {0, 2.0e9f}, {5, -3.0e9f},
    };
    for (const Damage& d : damages) {
        std::vector<uint8_t> bytes = whole;
        PutFloat(bytes, kQuantisationAt + size_t(d.value) * 4, d.to);
        WriteBytes(folder.Path() / "damaged.qkc", bytes);
        for (int mode = 0; mode < 3; ++mode) {
            FrameData frame;
            EXPECT_FALSE(ReadCacheFrame(folder.File("damaged.qkc"), frame, mode == 1, mode == 2))
                << "float " << d.value << " = " << d.to << ", mode " << mode;
        }
    }
}

// Versions 1 and 2 store every value raw and declare no box: each record is
// checked on its own against the usable coordinates.
TEST(DamagedRecords, VersionTwoDropsEveryRecordWithAValueThatIsNotFinite) {
    ByteBuilder file;
    file.Header(2, 3, 3, 3, 3, kCacheHasParticleVelocities);
    // Vertices, normals, vertex velocities: vertex 1's normal is NaN.
    file.PutFloats({0, 0, 0, 1, 0, 0, 0, 1, 0});
    file.PutFloats({0, 0, 1, kNaN, 0, 1, 0, 0, 1});
    file.PutFloats({0, 0, 0, 0, 0, 0, 0, 0, 0});
    file.Put(uint32_t{0}).Put(uint32_t{1}).Put(uint32_t{2});
    // Particles: the second beyond the usable coordinates.
    file.PutFloats({1, 1, 1, 2.0e9f, 2, 2, 3, 3, 3});
    // Whitewater: the first with an infinite life, the third with a NaN velocity.
    auto record = [&](float x, float velocity, float life) {
        file.PutFloats({x, 0, 0, velocity, 0, 0, 0.25f, life});
        file.Put(uint8_t{kFoam}).Put(uint8_t{0}).Put(uint8_t{0}).Put(uint8_t{0});
    };
    record(1, 0, kInfinity);
    record(2, 0, 1);
    record(3, kNaN, 1);
    // Particle velocities: the third is infinite.
    file.PutFloats({1, 0, 0, 2, 0, 0, 0, kInfinity, 0});
    ScratchFolder folder;
    WriteBytes(folder.Path() / "v2.qkc", file.Bytes());

    FrameData frame;
    ASSERT_TRUE(ReadCacheFrame(folder.File("v2.qkc"), frame));
    EXPECT_EQ(frame.vertices, (std::vector<Vec3>{{0, 0, 0}, {0, 1, 0}}));
    EXPECT_TRUE(frame.indices.empty());
    EXPECT_EQ(frame.normals.size(), 2u);
    EXPECT_EQ(frame.particlePositions, (std::vector<Vec3>{{1, 1, 1}}));
    EXPECT_EQ(frame.particleVelocities, (std::vector<Vec3>{{1, 0, 0}}));
    ASSERT_EQ(frame.whitewater.size(), 1u);
    EXPECT_EQ(frame.whitewater[0].position, Vec3(2, 0, 0));
}

// The bounds themselves: the particles' box grown by the reach, never beyond
// the usable coordinates, and the usable coordinates alone without a box.
TEST(RecordBounds, FollowTheDeclaredParticleBox) {
    CacheQuantisation quantisation;
    quantisation.posOrigin = Vec3(-5, 2, 0);
    quantisation.posExtent = Vec3(12, 1, 9);
    const RecordBounds bounds = RecordBoundsFor(&quantisation, 5);
    EXPECT_EQ(bounds.low, Vec3(-5 - kFrameReach, 2 - kFrameReach, -kFrameReach));
    EXPECT_EQ(bounds.high, Vec3(7 + kFrameReach, 3 + kFrameReach, 9 + kFrameReach));
    EXPECT_FALSE(bounds.Contains(Vec3(kNaN, 0, 0)));

    const Vec3 limit(kLargestCoordinate, kLargestCoordinate, kLargestCoordinate);
    for (const RecordBounds& unbounded :
         {RecordBoundsFor(nullptr, 5), RecordBoundsFor(&quantisation, 0)}) {
        EXPECT_EQ(unbounded.low, limit * -1.0f);
        EXPECT_EQ(unbounded.high, limit);
    }
    quantisation.posOrigin = Vec3(kLargestCoordinate - 10, 0, 0);
    EXPECT_EQ(RecordBoundsFor(&quantisation, 5).high.x, kLargestCoordinate);
}

}  // namespace
}  // namespace df
