// A cache file whose records hold values no frame can hold (not finite, or
// far outside the frame) reads as the rest of the frame: a bad particle or
// whitewater record goes alone, a bad vertex goes with its triangles, and
// the arrays that belong to each kind stay aligned. A file whose quantisation
// cannot decode positions and times to finite values is refused; one whose
// velocity scale lies beyond any speed reads without that channel.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "solver/RecordLimits.h"
#include "surface/CacheFile.h"
#include "surface/CacheRecordFilter.h"
#include "tests/solver/ReadNoteCapture.h"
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
        // Within the coordinates and a domain of the liquid, but farther
        // from it than its surface reaches (eight of its shorter edges).
        DamageCase{"VertexBeyondTheSurfacesReach",
                   [](std::vector<uint8_t>& b) { PutFloat(b, VertexAt(2, 0), 1.5e5f); },
                   {0, 1, 3},
                   {0, 2, 1},
                   kAllWhitewater},
        DamageCase{"VertexWithinTheSurfacesReachStays",
                   [](std::vector<uint8_t>& b) { PutFloat(b, VertexAt(2, 0), 13.0f); },
                   kAllVertices, kAllTriangles, kAllWhitewater,
                   [](FrameData& f) { f.vertices[2].x = 13.0f; }},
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

// The quantisation block decodes every particle position and whitewater
// time: a block that cannot decode them to finite usable values within one
// domain makes the whole file unreadable.
TEST(DamagedQuantisation, IsRefusedInEveryMode) {
    ScratchFolder folder;
    ASSERT_TRUE(WriteCacheFrame(folder.File("whole.qkc"), RichFrame()));
    const std::vector<uint8_t> whole = ReadBytes(folder.Path() / "whole.qkc");
    struct Damage {
        int value;  // which of the ten floats
        float to;
    };
    const Damage damages[] = {
        {0, kNaN},
        {4, kInfinity},
        {9, kNaN},
        {3, FLT_MAX},
        {0, 2.0e9f},
        {5, -3.0e9f},
        // A box of particles wider than any domain.
        {3, 1.5e5f},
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

// A velocity scale beyond the fastest speed anything read may have (one
// damaged float) leaves out only its own channel: the surface without vertex
// velocities, the particles without theirs, the whitewater still; the rest
// of the frame reads as written, and the log is told which channel went. A
// scale at the speed limit is kept.
TEST(DamagedVelocityScales, LeaveOutOnlyTheirChannel) {
    ScratchFolder folder;
    test::ReadNoteCapture notes;
    ASSERT_TRUE(WriteCacheFrame(folder.File("whole.qkc"), RichFrame()));
    const std::vector<uint8_t> whole = ReadBytes(folder.Path() / "whole.qkc");
    FrameData genuine;
    ASSERT_TRUE(ReadCacheFrame(folder.File("whole.qkc"), genuine));
    enum Channel { kVertex = 6, kParticle = 7, kWhitewater = 8 };
    const char* names[] = {"vertex velocities", "particle velocities", "whitewater velocities"};
    int file = 0;
    for (Channel channel : {kVertex, kParticle, kWhitewater}) {
        for (float scale :
             {kNaN, kInfinity, -kInfinity, FLT_MAX, 1e7f, kLargestSpeed * 1.001f, kLargestSpeed}) {
            const bool kept = scale == kLargestSpeed;
            std::vector<uint8_t> bytes = whole;
            PutFloat(bytes, kQuantisationAt + size_t(channel) * 4, scale);
            const std::string name = "scale" + std::to_string(file++) + ".qkc";
            WriteBytes(folder.Path() / name, bytes);
            SCOPED_TRACE(name + ": " + names[channel - kVertex] + " " + std::to_string(scale));
            FrameData frame;
            ASSERT_TRUE(ReadCacheFrame(folder.File(name), frame));
            EXPECT_EQ(frame.vertices, genuine.vertices);
            EXPECT_EQ(frame.indices, genuine.indices);
            EXPECT_EQ(frame.normals, genuine.normals);
            EXPECT_EQ(frame.particlePositions, genuine.particlePositions);
            EXPECT_EQ(frame.particleColours, genuine.particleColours);
            EXPECT_EQ(frame.vertexColours, genuine.vertexColours);
            ASSERT_EQ(frame.whitewater.size(), genuine.whitewater.size());
            for (size_t w = 0; w < frame.whitewater.size(); ++w) {
                const WhitewaterParticle &got = frame.whitewater[w], &want = genuine.whitewater[w];
                EXPECT_EQ(got.position, want.position);
                EXPECT_EQ(got.life, want.life);
                EXPECT_EQ(got.liquidId, want.liquidId);
                if (channel != kWhitewater) {
                    EXPECT_EQ(got.velocity, want.velocity);
                } else if (!kept) {
                    EXPECT_EQ(got.velocity, Vec3(0, 0, 0));
                }
            }
            for (const WhitewaterParticle& record : frame.whitewater) {
                EXPECT_TRUE(IsUsableVelocity(record.velocity));
            }
            for (const Vec3& v : frame.vertexVelocities) {
                EXPECT_TRUE(IsUsableVelocity(v));
            }
            for (const Vec3& v : frame.particleVelocities) {
                EXPECT_TRUE(IsUsableVelocity(v));
            }
            EXPECT_EQ(frame.vertexVelocities.empty(), channel == kVertex && !kept);
            EXPECT_EQ(frame.particleVelocities.empty(), channel == kParticle && !kept);
            if (channel != kVertex) {
                EXPECT_EQ(frame.vertexVelocities, genuine.vertexVelocities);
            }
            if (channel != kParticle) {
                EXPECT_EQ(frame.particleVelocities, genuine.particleVelocities);
            }
            EXPECT_EQ(notes.Said(name, std::string(names[channel - kVertex]) + " left out"), !kept);
            // The mode that does not read the channel reads as before, and
            // says nothing of it.
            FrameData other;
            const bool meshOnly = channel != kVertex;
            ASSERT_TRUE(ReadCacheFrame(folder.File(name), other, meshOnly, !meshOnly));
            if (meshOnly) {
                EXPECT_EQ(other.vertexVelocities, genuine.vertexVelocities);
            } else {
                EXPECT_EQ(other.particleVelocities, genuine.particleVelocities);
            }
        }
    }
}

// Versions 1 and 2 store every value raw and declare no box: each record is
// checked on its own against the usable coordinates and speeds.
TEST(DamagedRecords, VersionTwoDropsEveryRecordWithAValueThatIsNotFinite) {
    ByteBuilder file;
    file.Header(2, 3, 3, 3, 4, kCacheHasParticleVelocities);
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
    record(4, 1.001f * kLargestSpeed, 1);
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

// What the reader leaves out it says, with how many of how many: a user who
// sees a hole in the surface or fewer whitewater particles learns why.
TEST(DamagedRecords, WhatIsLeftOutIsNoted) {
    ScratchFolder folder;
    test::ReadNoteCapture notes;
    ASSERT_TRUE(WriteCacheFrame(folder.File("whole.qkc"), RichFrame()));
    std::vector<uint8_t> bytes = ReadBytes(folder.Path() / "whole.qkc");
    PutFloat(bytes, VertexAt(3, 1), kNaN);
    PutFloat(bytes, WhitewaterAt(2, 0), 5.0e5f);
    WriteBytes(folder.Path() / "damaged.qkc", bytes);
    FrameData frame;
    ASSERT_TRUE(ReadCacheFrame(folder.File("damaged.qkc"), frame));
    EXPECT_TRUE(notes.Said("damaged.qkc", "1 of 4 vertices left out (with 3 of 4 triangles)"));
    EXPECT_TRUE(notes.Said("damaged.qkc", "1 of 3 whitewater records left out"));

    std::vector<uint8_t> named = ReadBytes(folder.Path() / "whole.qkc");
    const uint32_t past = 4;
    std::memcpy(&named[kIndicesAt + 4 * 4], &past, sizeof past);
    WriteBytes(folder.Path() / "named.qkc", named);
    ASSERT_TRUE(ReadCacheFrame(folder.File("named.qkc"), frame, true, false));
    EXPECT_TRUE(notes.Said("named.qkc", "1 of 4 triangles left out"));
    // The whole frame leaves nothing out and says nothing.
    ASSERT_TRUE(ReadCacheFrame(folder.File("whole.qkc"), frame));
    EXPECT_FALSE(notes.Said("whole.qkc", "left out"));
}

// Versions 1 and 2 declare no box: their particles tell where the liquid is,
// a few far from the rest left out, and the surface is kept within its reach
// of them in every mode, the mesh-only read that renders it too.
TEST(DamagedRecords, VersionTwoTellsItsLiquidByItsParticles) {
    ByteBuilder file;
    file.Header(2, 4, 6, 4, 0, 0);
    // A tetrahedron of two-unit edges next to the particles, but the last
    // vertex 300 units off.
    file.PutFloats({0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 300});
    file.PutFloats({0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1});
    file.PutFloats({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    for (uint32_t index : {0u, 1u, 2u, 0u, 1u, 3u})
        file.Put(index);
    // Particles: the third far beyond any domain of the others.
    file.PutFloats({0, 0, 0, 1, 1, 1, 5.0e5f, 0, 0, 2, 0, 1});
    ScratchFolder folder;
    WriteBytes(folder.Path() / "v2.qkc", file.Bytes());

    for (int mode = 0; mode < 2; ++mode) {
        FrameData frame;
        ASSERT_TRUE(ReadCacheFrame(folder.File("v2.qkc"), frame, mode == 1, false));
        EXPECT_EQ(frame.vertices, (std::vector<Vec3>{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}));
        EXPECT_EQ(frame.indices, (std::vector<uint32_t>{0, 1, 2}));
        if (mode == 0) {
            EXPECT_EQ(frame.particlePositions,
                      (std::vector<Vec3>{{0, 0, 0}, {1, 1, 1}, {2, 0, 1}}));
        }
    }
}

// The bounds themselves: every record within one domain of the declared
// particle box, never beyond the usable coordinates, and the usable
// coordinates alone without a box; the surface within its reach of the box.
TEST(RecordBounds, FollowTheDeclaredParticleBox) {
    CacheQuantisation quantisation;
    quantisation.posOrigin = Vec3(-5, 2, 0);
    quantisation.posExtent = Vec3(12, 1, 9);
    const LiquidBox liquid = DeclaredLiquidBox(quantisation, 5);
    const RecordBounds bounds = RecordBoundsAround(liquid);
    const float window = kLargestDomainSide * 1.001f;
    EXPECT_EQ(bounds.low, Vec3(7 - window, 3 - window, 9 - window));
    EXPECT_EQ(bounds.high, Vec3(-5 + window, 2 + window, window));
    EXPECT_FALSE(bounds.Contains(Vec3(kNaN, 0, 0)));
    const RecordBounds surface = SurfaceBoundsAround(liquid, bounds, 2.0f);
    EXPECT_EQ(surface.low, Vec3(-7, 0, -2));
    EXPECT_EQ(surface.high, Vec3(9, 5, 11));

    const Vec3 limit(kLargestCoordinate, kLargestCoordinate, kLargestCoordinate);
    for (const RecordBounds& unbounded : {RecordBoundsAround(LiquidBox()),
                                          RecordBoundsAround(DeclaredLiquidBox(quantisation, 0))}) {
        EXPECT_EQ(unbounded.low, limit * -1.0f);
        EXPECT_EQ(unbounded.high, limit);
    }
    quantisation.posOrigin = Vec3(kLargestCoordinate - 10, 0, 0);
    EXPECT_EQ(RecordBoundsAround(DeclaredLiquidBox(quantisation, 5)).high.x, kLargestCoordinate);
}

}  // namespace
}  // namespace df
