/*
 * Checks the surface cache file format from both sides. Some tests pass frames through
 * WriteCacheFrame and ReadCacheFrame and compare them within the error of the 16-bit encodings,
 * while others build or damage the bytes by hand, so that a mistake shared by writer and reader
 * still shows. Bytes built with ByteBuilder pin the layout: a 32-byte header, ten quantisation
 * floats in version 3, then sections back to back with the optional ones last. Tests that touch
 * the disk make their own ScratchFolder, so they share no files and can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "solver/DurableFile.h"
#include "solver/NativeFilePath.h"
#include "surface/CacheFile.h"
#include "surface/CacheQuantise.h"
#include "tests/solver/ReadNoteCapture.h"
#include "tests/surface/CacheTestFrames.h"
#include "tests/surface/TestFiles.h"

namespace df {
namespace {

using test::ByteBuilder;
using test::MakeWhitewater;
using test::ReadBytes;
using test::RichFrame;
using test::ScratchFolder;
using test::WriteBytes;

// Finds the largest absolute component among the first count vectors. Callers divide it by 32767
// to get the error allowed for one signed 16-bit step.
float LargestComponent(const std::vector<Vec3>& values, size_t count) {
    // The floor keeps the result above zero when the vectors are all zero, so the tolerance made
    // from it stays positive, about 3e-9 here.
    float largest = 0.0001f;
    for (size_t i = 0; i < count; ++i) {
        largest = std::max(
            {largest, std::fabs(values[i].x), std::fabs(values[i].y), std::fabs(values[i].z)});
    }
    return largest;
}

// Checks each axis on its own, so a failure names the section, the element and the axis that is
// off.
void ExpectNear3(const Vec3& expected, const Vec3& actual, float tolerance, const char* what,
                 size_t index) {
    EXPECT_NEAR(expected.x, actual.x, tolerance) << what << " " << index;
    EXPECT_NEAR(expected.y, actual.y, tolerance) << what << " " << index;
    EXPECT_NEAR(expected.z, actual.z, tolerance) << what << " " << index;
}

// What a full read of `written` must give, section by section, within the
// precision of its 16-bit encodings.
void ExpectFullReadMatches(const FrameData& written, const FrameData& read) {
    // The ASSERT checks on sizes below come before the loops that index by those sizes. They leave
    // only this function on failure; the calling test runs on.
    const size_t vertexCount = written.vertices.size();
    const size_t particleCount = written.particlePositions.size();
    EXPECT_EQ(read.vertices, written.vertices);
    EXPECT_EQ(read.indices, written.indices);
    ASSERT_EQ(read.normals.size(), vertexCount);
    ASSERT_EQ(read.vertexVelocities.size(), vertexCount);
    // Having more normals or vertex velocities than vertices still counts as having them, but one
    // too few makes the whole array count as missing. The reader then has to give (0, 0, 1) for
    // each normal and zero for each velocity.
    const bool hasNormals = written.normals.size() >= vertexCount;
    const bool hasVertexVelocities = written.vertexVelocities.size() >= vertexCount;
    const float vertexVelTolerance =
        LargestComponent(written.vertexVelocities, vertexCount) / 32767.0f;
    for (size_t i = 0; i < vertexCount; ++i) {
        // One step of a signed 16-bit component is 1 / 32767, about 3.05e-5, so 4e-5 allows one
        // step and a little rounding.
        ExpectNear3(hasNormals ? written.normals[i] : Vec3(0, 0, 1), read.normals[i], 4e-5f,
                    "normal", i);
        ExpectNear3(hasVertexVelocities ? written.vertexVelocities[i] : Vec3(),
                    read.vertexVelocities[i], vertexVelTolerance, "vertex velocity", i);
    }

    ASSERT_EQ(read.particlePositions.size(), particleCount);
    // Rebuilds the bounding box of the written positions, because their precision depends on it.
    // The start values are inverted, so the first particle replaces both corners.
    Vec3 low(1e30f, 1e30f, 1e30f), high(-1e30f, -1e30f, -1e30f);
    for (const Vec3& p : written.particlePositions) {
        low = Vec3(std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z));
        high = Vec3(std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z));
    }
    for (size_t i = 0; i < particleCount; ++i) {
        // An axis is split into 65535 steps over its extent: particles spread over 10 units get
        // steps of about 1.5e-4. The added 1e-5 covers float rounding and is all that is left when
        // an axis has no extent.
        const Vec3 step = (high - low) * (1.0f / 65535.0f);
        const Vec3& p = read.particlePositions[i];
        EXPECT_NEAR(p.x, written.particlePositions[i].x, step.x + 1e-5f) << i;
        EXPECT_NEAR(p.y, written.particlePositions[i].y, step.y + 1e-5f) << i;
        EXPECT_NEAR(p.z, written.particlePositions[i].z, step.z + 1e-5f) << i;
    }
    // Unlike the vertex arrays, particle velocities need an exact count. With any other count they
    // must read back empty rather than as zeros.
    if (particleCount > 0 && written.particleVelocities.size() == particleCount) {
        ASSERT_EQ(read.particleVelocities.size(), particleCount);
        const float tolerance =
            LargestComponent(written.particleVelocities, particleCount) / 32767.0f;
        for (size_t i = 0; i < particleCount; ++i) {
            ExpectNear3(written.particleVelocities[i], read.particleVelocities[i], tolerance,
                        "particle velocity", i);
        }
    } else {
        EXPECT_TRUE(read.particleVelocities.empty());
    }

    ASSERT_EQ(read.whitewater.size(), written.whitewater.size());
    // Starts at 0.01 so that a frame with only tiny times still has a usable scale: 0.01 rounds up
    // to 0.015625.
    float longestTime = 0.01f;
    std::vector<Vec3> whitewaterVelocities;
    for (const WhitewaterParticle& particle : written.whitewater) {
        // Age takes part as well as life, since both are stored against the same scale and an age
        // can be the longer of the two.
        longestTime = std::max({longestTime, particle.age, particle.life});
        whitewaterVelocities.push_back(particle.velocity);
    }
    // One step of an unsigned 16-bit time. With a longest time of 1.5 the scale is 2 and a step is
    // about 3.05e-5.
    const float timeTolerance = PowerOfTwoAtOrAbove(longestTime) / 65535.0f;
    const float whitewaterVelTolerance =
        LargestComponent(whitewaterVelocities, whitewaterVelocities.size()) / 32767.0f;
    for (size_t i = 0; i < written.whitewater.size(); ++i) {
        const WhitewaterParticle& in = written.whitewater[i];
        const WhitewaterParticle& out = read.whitewater[i];
        // Whitewater positions must match exactly, unlike liquid particle positions, which are
        // quantised within their box.
        EXPECT_EQ(out.position, in.position);
        ExpectNear3(in.velocity, out.velocity, whitewaterVelTolerance, "whitewater velocity", i);
        EXPECT_NEAR(out.age, in.age, timeTolerance) << i;
        EXPECT_NEAR(out.life, in.life, timeTolerance) << i;
        EXPECT_EQ(out.type, in.type);
        EXPECT_EQ(out.liquidId, in.liquidId);
    }

    // A colour array counts only if it is not empty and has one word per element. One valid array
    // is enough for a colour section, and the section covers both particles and vertices.
    const bool particleColoursWritten =
        particleCount > 0 && written.particleColours.size() == particleCount;
    const bool vertexColoursWritten =
        vertexCount > 0 && written.vertexColours.size() == vertexCount;
    const bool coloursSection = particleColoursWritten || vertexColoursWritten;
    if (coloursSection) {
        // When only the other array was given, this one comes back at full length filled with
        // kNoColourWord, not empty. In a frame without particles that full length is zero.
        EXPECT_EQ(read.particleColours, particleColoursWritten
                                            ? written.particleColours
                                            : std::vector<uint32_t>(particleCount, kNoColourWord));
        EXPECT_EQ(read.vertexColours, vertexColoursWritten
                                          ? written.vertexColours
                                          : std::vector<uint32_t>(vertexCount, kNoColourWord));
    } else {
        EXPECT_TRUE(read.particleColours.empty());
        EXPECT_TRUE(read.vertexColours.empty());
    }
    // The weights flag says something about the colours, so it survives only together with a
    // colour section.
    EXPECT_EQ(read.colourWeights, coloursSection && written.colourWeights);
    // Face ids are expected empty whatever the written frame held.
    EXPECT_TRUE(read.faceIds.empty());
}

TEST(CacheFile, EmptyFrameIsTheGoldenSeventyTwoBytes) {
    ScratchFolder folder;
    FrameData empty;
    empty.colourWeights = true;  // no colour section, so no weights flag either
    // Eight magic bytes, six 32-bit header words and ten floats make 8 + 24 + 40 = 72 bytes.
    ASSERT_TRUE(WriteCacheFrame(folder.File("empty_0000.qkc"), empty));

    ByteBuilder golden;
    // A byte for byte comparison: a reordered header word or a changed default in the quantisation
    // block fails here, even if the reader was changed to match.
    golden.Header(3, 0, 0, 0, 0, 0).PutFloats({0, 0, 0, 1, 1, 1, 1, 1, 1, 10});
    EXPECT_EQ(ReadBytes(folder.Path() / "empty_0000.qkc"), golden.Bytes());

    FrameData read;
    // Set before the read to show that the reader clears a stale flag instead of leaving the
    // caller's value in place.
    read.colourWeights = true;
    ASSERT_TRUE(ReadCacheFrame(folder.File("empty_0000.qkc"), read));
    ExpectFullReadMatches(FrameData(), read);
    EXPECT_FALSE(read.colourWeights);
}

// One variation of the rich frame. The name also becomes part of the test's name, so it must be
// unique and hold only letters, digits and underscores.
struct RoundTripCase {
    const char* name;
    std::function<void(FrameData&)> change;
};

// GoogleTest finds this by argument lookup and prints the case's name in failures; otherwise it
// would dump the raw bytes of the struct.
void PrintTo(const RoundTripCase& c, std::ostream* os) {
    *os << c.name;
}

class CacheRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(CacheRoundTrip, FullReadGivesBackWhatWasWritten) {
    ScratchFolder folder;
    // The change is applied before writing, and the changed frame is also what the read is
    // compared with, so a new case needs no expectations of its own.
    FrameData written = RichFrame();
    GetParam().change(written);
    ASSERT_TRUE(WriteCacheFrame(folder.File("frame_0001.qkc"), written));
    FrameData read;
    ASSERT_TRUE(ReadCacheFrame(folder.File("frame_0001.qkc"), read));
    ExpectFullReadMatches(written, read);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CacheRoundTrip,
    testing::Values(
        RoundTripCase{"everything", [](FrameData&) {}},
        RoundTripCase{"no_normals", [](FrameData& f) { f.normals.clear(); }},
        RoundTripCase{"too_few_normals", [](FrameData& f) { f.normals.pop_back(); }},
        RoundTripCase{"no_velocities",
                      [](FrameData& f) {
                          // Vertex velocities must come back as zeros and particle velocities as
                          // an empty array, so the two fallbacks are tested side by side.
                          f.vertexVelocities.clear();
                          f.particleVelocities.clear();
                      }},
        RoundTripCase{"particle_velocities_of_wrong_count",
                      [](FrameData& f) { f.particleVelocities.pop_back(); }},
        RoundTripCase{"vertex_colours_only", [](FrameData& f) { f.particleColours.clear(); }},
        RoundTripCase{"particle_colours_only", [](FrameData& f) { f.vertexColours.clear(); }},
        RoundTripCase{"colour_weights_without_colours",
                      [](FrameData& f) {
                          // The rich frame's colourWeights stays set, which leaves a flag with no
                          // colours to belong to.
                          f.particleColours.clear();
                          f.vertexColours.clear();
                      }},
        RoundTripCase{"age_above_every_life",
                      [](FrameData& f) {
                          // Makes an age the longest time in the frame: 3.0 gives a scale of 4. A
                          // scale taken from lives alone would be 2 and could not hold it.
                          f.whitewater[0].age = 3.0f;
                          f.whitewater[0].life = 1.0f;
                      }},
        RoundTripCase{"particles_sharing_a_coordinate",
                      [](FrameData& f) {
                          // The box has no height on this axis, so encoding a position as a
                          // fraction of the extent would divide by zero without special care.
                          for (Vec3& p : f.particlePositions) {
                              p.y = 2.75f;
                          }
                      }},
        RoundTripCase{"whitewater_without_liquid_ids",
                      [](FrameData& f) {
                          // With every id at zero the optional whitewater flags section is left
                          // out, and the reader has to supply the zeros itself.
                          for (WhitewaterParticle& p : f.whitewater) {
                              p.liquidId = 0;
                          }
                      }},
        RoundTripCase{"mesh_only_frame",
                      [](FrameData& f) {
                          // The vertex colours remain, so there is still a colour section, with no
                          // particle words in front of the vertex ones.
                          f.particlePositions.clear();
                          f.particleVelocities.clear();
                          f.particleColours.clear();
                          f.whitewater.clear();
                      }},
        RoundTripCase{"particles_only_frame",
                      [](FrameData& f) {
                          // The mirror case: the mesh sections take no bytes and the colour
                          // section ends after the particle words.
                          f.vertices.clear();
                          f.indices.clear();
                          f.normals.clear();
                          f.vertexVelocities.clear();
                          f.vertexColours.clear();
                      }}),
    [](const testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

TEST(CacheFile, SharedCoordinateReadsBackExactly) {
    ScratchFolder folder;
    FrameData written = RichFrame();
    for (Vec3& p : written.particlePositions) {
        // A value that a float holds exactly. The round-trip cases allow an error of 1e-5 on such
        // an axis; this test allows none.
        p.z = -3.125f;
    }
    ASSERT_TRUE(WriteCacheFrame(folder.File("f.qkc"), written));
    FrameData read;
    ASSERT_TRUE(ReadCacheFrame(folder.File("f.qkc"), read));
    for (const Vec3& p : read.particlePositions) {
        EXPECT_EQ(p.z, -3.125f);
    }
}

TEST(CacheFile, WhitewaterLifeDecodesTheSameWhateverTheFramesLongestTime) {
    ScratchFolder folder;
    float decodedLife[2] = {};
    // Both 1.1 and 1.9 round up to a scale of 2, so 0.7377 gets the same 16-bit code in either
    // frame. Scaling by the exact longest time would make a particle's decoded life drift from
    // frame to frame as others come and go.
    const float longestLife[2] = {1.1f, 1.9f};
    for (int frameIndex = 0; frameIndex < 2; ++frameIndex) {
        FrameData written;
        // The first particle is the one measured; the second is there only to set the frame's
        // longest time.
        written.whitewater = {MakeWhitewater({}, {}, 0.1f, 0.7377f, kFoam, 0),
                              MakeWhitewater({}, {}, 0.2f, longestLife[frameIndex], kFoam, 0)};
        ASSERT_TRUE(WriteCacheFrame(folder.File("w.qkc"), written));
        FrameData read;
        ASSERT_TRUE(ReadCacheFrame(folder.File("w.qkc"), read));
        decodedLife[frameIndex] = read.whitewater[0].life;
    }
    EXPECT_EQ(decodedLife[0], decodedLife[1]);
    // Equality alone would also hold if both lives decoded to the same wrong value, so the value
    // itself is checked within one step.
    EXPECT_NEAR(decodedLife[0], 0.7377f, 2.0f / 65535.0f);
}

TEST(CacheFile, TimeScaleIsThePowerOfTwoAtOrAboveTheLongestTime) {
    // The results include an exact power, which stays as it is, and a value just above one, which
    // doubles: 1.0 gives 1 but 1.0001 gives 2.
    EXPECT_EQ(PowerOfTwoAtOrAbove(0.01f), 0.015625f);
    EXPECT_EQ(PowerOfTwoAtOrAbove(1.0f), 1.0f);
    EXPECT_EQ(PowerOfTwoAtOrAbove(1.0001f), 2.0f);
    EXPECT_EQ(PowerOfTwoAtOrAbove(3.0f), 4.0f);
    EXPECT_EQ(PowerOfTwoAtOrAbove(4.0f), 4.0f);
    // The next power of two above FLT_MAX is 2^128, which overflows a float, so the result is held
    // at 2^127.
    EXPECT_EQ(PowerOfTwoAtOrAbove(FLT_MAX), std::ldexp(1.0f, 127));  // stays finite
}

// One whitewater time no scale can hold (the largest float, infinity, NaN)
// must not turn the frame's scale infinite: every decoded time stays finite
// and every other record comes back.
class HugeWhitewaterTime : public testing::TestWithParam<float> {};

// The checks are written out here because ExpectFullReadMatches takes its time tolerance from the
// longest time. With FLT_MAX in the frame that would be 2^127 / 65535, and any finite time would
// pass.
TEST_P(HugeWhitewaterTime, ScalesStayFiniteAndOtherRecordsSurvive) {
    ScratchFolder folder;
    FrameData written = RichFrame();
    // The bad value goes once into a life and once into an age, in different records, so that each
    // record keeps one good time to check.
    written.whitewater[1].life = GetParam();
    written.whitewater[2].age = GetParam();
    ASSERT_TRUE(WriteCacheFrame(folder.File("huge.qkc"), written));
    FrameData read;
    ASSERT_TRUE(ReadCacheFrame(folder.File("huge.qkc"), read));
    ASSERT_EQ(read.whitewater.size(), written.whitewater.size());
    for (size_t i = 0; i < read.whitewater.size(); ++i) {
        const WhitewaterParticle& in = written.whitewater[i];
        const WhitewaterParticle& out = read.whitewater[i];
        EXPECT_TRUE(std::isfinite(out.age) && std::isfinite(out.life)) << i;
        EXPECT_EQ(out.position, in.position) << i;
        EXPECT_EQ(out.type, in.type) << i;
        EXPECT_EQ(out.liquidId, in.liquidId) << i;
        // A fixed tolerance: one step for velocity components of up to 8.
        ExpectNear3(in.velocity, out.velocity, 8.0f / 32767.0f, "whitewater velocity", i);
    }
    // The other times keep the precision of a scale from the other records
    // (the longest is 1.5, so the scale is 2); the unholdable time reads as
    // the scale's largest value.
    const float step = 2.0f / 65535.0f;
    EXPECT_NEAR(read.whitewater[0].age, 0.25f, step);
    EXPECT_NEAR(read.whitewater[0].life, 1.5f, step);
    EXPECT_NEAR(read.whitewater[1].age, 1.0f, step);
    EXPECT_NEAR(read.whitewater[2].life, 0.7f, step);
    EXPECT_EQ(read.whitewater[1].life, 2.0f);
    EXPECT_EQ(read.whitewater[2].age, 2.0f);
}

INSTANTIATE_TEST_SUITE_P(Times, HugeWhitewaterTime, testing::Values(FLT_MAX, INFINITY, NAN),
                         [](const testing::TestParamInfo<float>& info) {
                             // A second finite value in the list would be named largest_float
                             // again, and GoogleTest needs unique names.
                             return std::isnan(info.param)   ? std::string("nan")
                                    : std::isinf(info.param) ? std::string("infinity")
                                                             : std::string("largest_float");
                         });

// ---- Reader modes ----

TEST(CacheFile, ReaderModesReadOnlyTheirMembers) {
    ScratchFolder folder;
    const FrameData written = RichFrame();
    ASSERT_TRUE(WriteCacheFrame(folder.File("m.qkc"), written));
    // The full read is the reference for quantised sections: the same bytes must decode to equal
    // floats in each mode, so the comparisons can be exact. Colours and liquid ids are stored
    // unquantised and can be compared with the written frame.
    FrameData full;
    ASSERT_TRUE(ReadCacheFrame(folder.File("m.qkc"), full));

    FrameData meshOnly;
    // The last two arguments are mesh only and particles only, in that order; leaving both out
    // reads everything.
    ASSERT_TRUE(ReadCacheFrame(folder.File("m.qkc"), meshOnly, true, false));
    EXPECT_EQ(meshOnly.vertices, full.vertices);
    EXPECT_EQ(meshOnly.indices, full.indices);
    EXPECT_EQ(meshOnly.normals, full.normals);
    EXPECT_EQ(meshOnly.vertexVelocities, full.vertexVelocities);
    EXPECT_EQ(meshOnly.vertexColours, written.vertexColours);
    EXPECT_TRUE(meshOnly.particlePositions.empty());
    EXPECT_TRUE(meshOnly.particleVelocities.empty());
    EXPECT_TRUE(meshOnly.whitewater.empty());
    EXPECT_TRUE(meshOnly.particleColours.empty());
    // The weights flag is read even when only the vertex half of the colours is loaded.
    EXPECT_TRUE(meshOnly.colourWeights);

    for (bool alsoMeshOnly : {false, true}) {  // particlesOnly wins over meshOnly
        FrameData particlesOnly;
        ASSERT_TRUE(ReadCacheFrame(folder.File("m.qkc"), particlesOnly, alsoMeshOnly, true));
        EXPECT_TRUE(particlesOnly.vertices.empty());
        EXPECT_TRUE(particlesOnly.indices.empty());
        EXPECT_TRUE(particlesOnly.normals.empty());
        EXPECT_TRUE(particlesOnly.vertexVelocities.empty());
        EXPECT_TRUE(particlesOnly.vertexColours.empty());
        EXPECT_EQ(particlesOnly.particlePositions, full.particlePositions);
        EXPECT_EQ(particlesOnly.particleVelocities, full.particleVelocities);
        EXPECT_EQ(particlesOnly.particleColours, written.particleColours);
        ASSERT_EQ(particlesOnly.whitewater.size(), full.whitewater.size());
        for (size_t i = 0; i < full.whitewater.size(); ++i) {
            // The ids lie in the last section, behind the vertex colours, so this fails if the
            // reader does not step over the part it leaves out.
            EXPECT_EQ(particlesOnly.whitewater[i].liquidId, written.whitewater[i].liquidId);
        }
    }
}

// ---- Versions 1 and 2 ----

ByteBuilder VersionOneOrTwoFile(uint32_t version, uint32_t flags) {
    // Builds the older layout, which has no quantisation block and stores plain floats. The size
    // is 32 + 108 + 12 + 24 + 36 = 212 bytes. Flags only go into the header: a version 2 caller
    // that sets the particle velocity flag must append those 24 bytes itself.
    ByteBuilder file;
    file.Header(version, 3, 3, 2, 1, flags);
    file.PutFloats({0, 0, 0, 1, 0, 0, 0, 1, 0});              // vertices
    file.PutFloats({0, 0, 1, 0, 0, 1, 0, 0, 1});              // normals
    file.PutFloats({1, 2, 3, 4, 5, 6, 7, 8, 9});              // vertex velocities
    file.Put(uint32_t{0}).Put(uint32_t{1}).Put(uint32_t{2});  // indices
    file.PutFloats({0.5f, 1.5f, 2.5f, -1, -2, -3});           // particle positions
    file.PutFloats({9, 8, 7, 1, 0, 0, 0.5f, 2});  // whitewater position, velocity, age, life
    // The type, then three nonzero bytes that older files may carry. The reader must not take them
    // for a liquid id or reserved values; ExpectVersionOneOrTwoContent wants zeros there.
    file.Put(uint8_t{2}).Put(uint8_t{0xAA}).Put(uint8_t{0xBB}).Put(uint8_t{0xCC});
    return file;
}

void ExpectVersionOneOrTwoContent(const FrameData& frame) {
    // Exact comparisons throughout, since these versions store full floats and lose nothing.
    EXPECT_EQ(frame.vertices, (std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    EXPECT_EQ(frame.normals, (std::vector<Vec3>(3, Vec3(0, 0, 1))));
    EXPECT_EQ(frame.vertexVelocities, (std::vector<Vec3>{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}));
    EXPECT_EQ(frame.indices, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(frame.particlePositions, (std::vector<Vec3>{{0.5f, 1.5f, 2.5f}, {-1, -2, -3}}));
    ASSERT_EQ(frame.whitewater.size(), 1u);
    const WhitewaterParticle& particle = frame.whitewater[0];
    EXPECT_EQ(particle.position, Vec3(9, 8, 7));
    EXPECT_EQ(particle.velocity, Vec3(1, 0, 0));
    EXPECT_EQ(particle.age, 0.5f);
    EXPECT_EQ(particle.life, 2.0f);
    EXPECT_EQ(particle.type, kBubble);
    EXPECT_EQ(particle.liquidId, 0);
    EXPECT_EQ(particle.reserved[0], 0);
    EXPECT_EQ(particle.reserved[1], 0);
    EXPECT_TRUE(frame.particleColours.empty());
    EXPECT_TRUE(frame.vertexColours.empty());
    EXPECT_FALSE(frame.colourWeights);
}

TEST(CacheFile, ReadsVersionOneAndIgnoresItsVelocityFlag) {
    ScratchFolder folder;
    // The three flags are set but no bytes for such sections follow. A reader that honoured the
    // velocity flag alone would look for 24 more bytes and refuse the file.
    WriteBytes(
        folder.Path() / "v1.qkc",
        VersionOneOrTwoFile(1, kCacheHasParticleVelocities | kCacheHasColours | kCacheColourWeights)
            .Bytes());
    FrameData frame;
    ASSERT_TRUE(ReadCacheFrame(folder.File("v1.qkc"), frame));
    ExpectVersionOneOrTwoContent(frame);
    EXPECT_TRUE(frame.particleVelocities.empty());
}

TEST(CacheFile, ReadsVersionTwoWithParticleVelocities) {
    ScratchFolder folder;
    ByteBuilder file = VersionOneOrTwoFile(2, kCacheHasParticleVelocities);
    // Two particles of three floats each, which brings the file from 212 to 236 bytes, as its
    // velocity flag announces.
    file.PutFloats({1, 1, 1, -2, 0, 2});
    WriteBytes(folder.Path() / "v2.qkc", file.Bytes());
    FrameData frame;
    ASSERT_TRUE(ReadCacheFrame(folder.File("v2.qkc"), frame));
    ExpectVersionOneOrTwoContent(frame);
    EXPECT_EQ(frame.particleVelocities, (std::vector<Vec3>{{1, 1, 1}, {-2, 0, 2}}));

    FrameData meshOnly;
    ASSERT_TRUE(ReadCacheFrame(folder.File("v2.qkc"), meshOnly, true, false));
    EXPECT_EQ(meshOnly.vertices.size(), 3u);
    EXPECT_TRUE(meshOnly.particlePositions.empty());
    EXPECT_TRUE(meshOnly.whitewater.empty());

    FrameData particlesOnly;
    ASSERT_TRUE(ReadCacheFrame(folder.File("v2.qkc"), particlesOnly, false, true));
    EXPECT_TRUE(particlesOnly.vertices.empty());
    EXPECT_EQ(particlesOnly.particlePositions.size(), 2u);
    EXPECT_EQ(particlesOnly.particleVelocities.size(), 2u);

    // Cut inside the particle velocities: false.
    std::vector<uint8_t> cut = file.Bytes();
    // One byte short, so only the last float is incomplete. The whole frame must still be refused,
    // not just its velocities.
    cut.resize(cut.size() - 1);
    WriteBytes(folder.Path() / "v2cut.qkc", cut);
    FrameData cutFrame;
    EXPECT_FALSE(ReadCacheFrame(folder.File("v2cut.qkc"), cutFrame));
}

// ---- Damaged and hostile files ----

// Whatever a read that returned true gives, it is self-consistent.
void ExpectConsistent(const FrameData& frame) {
    // An index beyond the vertices would make whoever draws the mesh read outside the array.
    for (uint32_t index : frame.indices) {
        ASSERT_LT(index, frame.vertices.size());
    }
    EXPECT_EQ(frame.indices.size() % 3, 0u);
    // These two arrays always match the vertex count, while the optional ones below may also be
    // empty. The check holds for a particles-only read too, where the three sizes are zero.
    EXPECT_EQ(frame.normals.size(), frame.vertices.size());
    EXPECT_EQ(frame.vertexVelocities.size(), frame.vertices.size());
    EXPECT_TRUE(frame.particleVelocities.empty() ||
                frame.particleVelocities.size() == frame.particlePositions.size());
    EXPECT_TRUE(frame.particleColours.empty() ||
                frame.particleColours.size() == frame.particlePositions.size());
    EXPECT_TRUE(frame.vertexColours.empty() || frame.vertexColours.size() == frame.vertices.size());
}

// A file holds exactly what its header announces or nothing is read of it:
// every part of a whole file, optional sections included, reads as false in
// every mode.
TEST(CacheFile, EveryPrefixOfAFileReadsFalseOrAsAConsistentFrame) {
    ScratchFolder folder;
    ASSERT_TRUE(WriteCacheFrame(folder.File("whole.qkc"), RichFrame()));
    const std::vector<uint8_t> whole = ReadBytes(folder.Path() / "whole.qkc");
    // Header and quantisation, 24 bytes per vertex (position 12, normal 6, velocity 6), 4 per
    // index, 6 per particle position, 24 per whitewater record and 6 per particle velocity: 348
    // bytes for the rich frame's 4 vertices, 12 indices, 5 particles and 3 whitewater records.
    const size_t endOfParticleVelocities = 72 + 4 * 24 + 12 * 4 + 5 * 6 + 3 * 24 + 5 * 6;
    // One 4-byte word per particle, then one per vertex: 348 + 36 = 384. The three whitewater flag
    // bytes bring the file to 387.
    const size_t endOfColours = endOfParticleVelocities + 5 * 4 + 4 * 4;
    ASSERT_EQ(whole.size(), endOfColours + 3);  // and the whitewater flags

    // Runs up to and including the full length, so the last round proves that the same bytes do
    // read once nothing is missing.
    for (size_t length = 0; length <= whole.size(); ++length) {
        WriteBytes(folder.Path() / "prefix.qkc",
                   std::vector<uint8_t>(whole.begin(), whole.begin() + length));
        // Mode 0 reads everything, 1 the mesh only, 2 the particles only.
        for (int mode = 0; mode < 3; ++mode) {
            FrameData frame;
            const bool ok = ReadCacheFrame(folder.File("prefix.qkc"), frame, mode == 1, mode == 2);
            EXPECT_EQ(ok, length == whole.size()) << length << " mode " << mode;
            if (ok) {
                ExpectConsistent(frame);
            }
        }
    }
}

// Sections lie back to back: a count one too large or too small would read
// every later section at a shifted place, so a header whose counts do not
// give the file's length is refused in every mode, and the log is told. The
// file holds every section, the optional ones last.
TEST(CacheFile, ACountTheFileDoesNotHoldRefusesTheFrameWithANote) {
    ScratchFolder folder;
    // Made before the reads, so that the notes they log are captured.
    test::ReadNoteCapture notes;
    ASSERT_TRUE(WriteCacheFrame(folder.File("whole.qkc"), RichFrame()));
    const std::vector<uint8_t> whole = ReadBytes(folder.Path() / "whole.qkc");
    struct Change {
        const char* name;
        size_t countAt;  // 0: the file's length changes instead
        int32_t by;
    };
    // The counts are 32-bit words at bytes 12, 16, 20 and 24, after the magic and the version.
    // Index counts change by 3 to stay whole triangles, so it is the length that gives them away.
    // One vertex more, for example, announces 24 bytes of mesh data and a 4-byte colour: 415 bytes
    // against the file's 387.
    const Change changes[] = {
        {"vertex_more", 12, 1},     {"vertex_fewer", 12, -1},     {"index_more", 16, 3},
        {"index_fewer", 16, -3},    {"particle_more", 20, 1},     {"particle_fewer", 20, -1},
        {"whitewater_more", 24, 1}, {"whitewater_fewer", 24, -1}, {"byte_more", 0, 1},
        {"byte_fewer", 0, -1},
    };
    for (const Change& change : changes) {
        std::vector<uint8_t> bytes = whole;
        if (change.countAt == 0) {
            // The sum is made in signed 64 bits so that a change of -1 shortens the size by one
            // rather than being converted to a huge unsigned value.
            bytes.resize(size_t(int64_t(bytes.size()) + change.by));
        } else {
            uint32_t count = 0;
            std::memcpy(&count, &bytes[change.countAt], 4);
            count = uint32_t(int64_t(count) + change.by);
            std::memcpy(&bytes[change.countAt], &count, 4);
        }
        // Each change gets its own file name, so a note logged for an earlier change cannot
        // satisfy the check below.
        const std::string name = std::string(change.name) + ".qkc";
        WriteBytes(folder.Path() / name, bytes);
        for (int mode = 0; mode < 3; ++mode) {
            FrameData frame;
            EXPECT_FALSE(ReadCacheFrame(folder.File(name), frame, mode == 1, mode == 2))
                << change.name << " mode " << mode;
        }
        EXPECT_TRUE(notes.Said(name, "not read: its header announces")) << change.name;
    }
}

TEST(CacheFile, HeadersAnnouncingMoreThanTheFileHoldsAreRefused) {
    ScratchFolder folder;
    // The largest count that fits a signed 32-bit integer; the next value turns negative if it is
    // converted to one. At 24 bytes per vertex this count announces 51,539,607,528 bytes, so a
    // length worked out in 32 bits would wrap round.
    const uint32_t huge = 0x7FFFFFFFu;
    const uint32_t beyond = 0x80000000u;
    struct Header {
        uint32_t version, vertices, indices, particles, whitewater, flags;
    };
    const Header headers[] = {
        {3, huge, 0, 0, 0, 0},
        {3, 0, huge, 0, 0, 0},
        {3, 0, 0, huge, 0, kCacheHasParticleVelocities},
        {3, 0, 0, 0, huge, kCacheHasWhitewaterFlags},
        {3, beyond, 0, 0, 0, 0},
        {3, 0, 0, 0xFFFFFFFFu, 0, 0},
        {3, huge, huge, huge, huge, 0xFFFFFFFFu},
        {2, huge, 0, 0, 0, 0},
        {1, 0, 0, huge, huge, 0},
        {2, 0, 0, huge, 0, kCacheHasParticleVelocities},
    };
    for (const Header& h : headers) {
        ByteBuilder file;
        file.Header(h.version, h.vertices, h.indices, h.particles, h.whitewater, h.flags);
        // For version 3 this is the quantisation block. For versions 1 and 2 it is merely 40 bytes
        // of body, far less than their counts announce.
        file.PutFloats({0, 0, 0, 1, 1, 1, 1, 1, 1, 10});
        WriteBytes(folder.Path() / "hostile.qkc", file.Bytes());
        // A mesh-only read too: nothing tells which count is wrong.
        for (int mode = 0; mode < 3; ++mode) {
            FrameData frame;
            EXPECT_FALSE(ReadCacheFrame(folder.File("hostile.qkc"), frame, mode == 1, mode == 2))
                << h.version << " " << h.vertices << " " << h.particles << " mode " << mode;
        }
    }
}

TEST(CacheFile, HugeColourSectionIsRefusedBeforeAnythingIsSized) {
    ScratchFolder folder;
    ByteBuilder file;
    // A valid empty mesh followed by a colour section announcing 2^31 - 1 particles.
    file.Header(3, 0, 0, 0x7FFFFFFFu, 0, kCacheHasColours);
    file.PutFloats({0, 0, 0, 1, 1, 1, 1, 1, 1, 10});
    WriteBytes(folder.Path() / "c.qkc", file.Bytes());
    FrameData frame;
    // Particles are not wanted in this mode, but their colour words come before the vertex ones:
    // 8,589,934,588 bytes to step over in a 72-byte file.
    EXPECT_FALSE(ReadCacheFrame(folder.File("c.qkc"), frame, true, false));
    EXPECT_TRUE(frame.vertexColours.empty());
}

TEST(CacheFile, RefusesWrongMagicVersionAndNonFiniteQuantisation) {
    ScratchFolder folder;
    auto readsFalse = [&](const std::vector<uint8_t>& bytes) {
        WriteBytes(folder.Path() / "bad.qkc", bytes);
        FrameData frame;
        return !ReadCacheFrame(folder.File("bad.qkc"), frame);
    };
    // Versions 1 to 3 are readable, so 0 and 4 are the nearest values outside the range.
    for (uint32_t version : {0u, 4u, 0xFFFFFFFFu}) {
        ByteBuilder file;
        file.Header(version, 0, 0, 0, 0, 0).PutFloats({0, 0, 0, 1, 1, 1, 1, 1, 1, 10});
        EXPECT_TRUE(readsFalse(file.Bytes())) << version;
    }
    ByteBuilder good;
    // The same bytes as the golden empty frame, which the reader accepts, so a refusal below comes
    // from the one thing changed.
    good.Header(3, 0, 0, 0, 0, 0).PutFloats({0, 0, 0, 1, 1, 1, 1, 1, 1, 10});
    std::vector<uint8_t> badMagic = good.Bytes();
    // Byte 7 is the last of the magic; a comparison that stopped early would miss it.
    badMagic[7] = '2';
    EXPECT_TRUE(readsFalse(badMagic));
    EXPECT_TRUE(readsFalse({}));
    // One byte short of the 32-byte header; the next line is one byte short of the end of the
    // quantisation block at 72.
    EXPECT_TRUE(readsFalse(std::vector<uint8_t>(good.Bytes().begin(), good.Bytes().begin() + 31)));
    EXPECT_TRUE(readsFalse(std::vector<uint8_t>(good.Bytes().begin(), good.Bytes().begin() + 71)));
    FrameData missing;
    EXPECT_FALSE(ReadCacheFrame(folder.File("does_not_exist.qkc"), missing));

    const float nan = std::nanf("");
    const float inf = INFINITY;
    // The counts are zero, so no record would ever be decoded with these values. The file is
    // refused all the same.
    const float quantisations[][10] = {{nan, 0, 0, 1, 1, 1, 1, 1, 1, 10},
                                       {0, 0, inf, 1, 1, 1, 1, 1, 1, 10},
                                       {0, 0, 0, 1, nan, 1, 1, 1, 1, 10},
                                       {0, 0, 0, 1, 1, -inf, 1, 1, 1, 10}};
    for (const auto& values : quantisations) {
        ByteBuilder file;
        file.Header(3, 0, 0, 0, 0, 0);
        for (float value : values) {
            file.Put(value);
        }
        EXPECT_TRUE(readsFalse(file.Bytes()));
    }
}

TEST(CacheFile, TrianglesNamingMissingVerticesAreDropped) {
    ScratchFolder folder;
    for (uint32_t version : {2u, 3u}) {
        ByteBuilder file;
        // Ten indices: three triangles and one left over. The length check still counts all ten,
        // 40 bytes, and passes; triangles are dropped only after that.
        file.Header(version, 3, 10, 0, 0, 0);
        if (version == 3) {
            file.PutFloats({0, 0, 0, 1, 1, 1, 1, 1, 1, 10});
        }
        file.PutFloats({0, 0, 0, 1, 0, 0, 0, 1, 0});
        // Version 3 packs a normal or velocity into 6 bytes and version 2 uses 12, so three
        // vertices need 36 or 72 bytes. Getting this wrong would fail the length check before any
        // index is looked at.
        const size_t normalAndVelocityBytes = version == 3 ? 2 * 3 * 6 : 2 * 3 * 12;
        for (size_t i = 0; i < normalAndVelocityBytes; ++i) {
            file.Put(uint8_t{0});
        }
        // Triangles (0 1 2), (0 3 1), (2 1 0), then one index of a partial triangle.
        for (uint32_t index : {0u, 1u, 2u, 0u, 3u, 1u, 2u, 1u, 0u, 1u}) {
            file.Put(index);
        }
        WriteBytes(folder.Path() / "t.qkc", file.Bytes());
        for (bool meshOnly : {false, true}) {
            FrameData frame;
            ASSERT_TRUE(ReadCacheFrame(folder.File("t.qkc"), frame, meshOnly, false)) << version;
            // With three vertices the highest valid index is 2, so (0 3 1) goes as a whole and the
            // left-over index goes too. The remaining triangles keep their order and winding.
            EXPECT_EQ(frame.indices, (std::vector<uint32_t>{0, 1, 2, 2, 1, 0})) << version;
        }
    }
}

// ---- Writer ----

TEST(CacheFile, WriterCreatesMissingFoldersAndLeavesNoTemporaryFile) {
    ScratchFolder folder;
    // Neither a nor b exists yet, so the writer has to create both levels.
    const std::filesystem::path target = folder.Path() / "a" / "b" / "sim_0007.qkc";
    ASSERT_TRUE(WriteCacheFrame(NativeFilePath::Of(target), RichFrame()));
    ASSERT_TRUE(
        WriteCacheFrame(NativeFilePath::Of(target), FrameData()));  // replaces the first copy
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(target.parent_path())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"sim_0007.qkc"});
    // The rich frame is larger than 72 bytes, so this size shows that the second write replaced
    // the first file instead of adding to it or leaving its tail.
    EXPECT_EQ(std::filesystem::file_size(target), 72u);
}

TEST(CacheFile, FailedWriteReportsFalseAndKeepsWhatWasThere) {
    ScratchFolder folder;
    // The target is a folder holding a file: the finished file cannot replace it.
    const std::filesystem::path target = folder.Path() / "busy_0001.qkc";
    std::filesystem::create_directories(target);
    WriteBytes(target / "keep", {1, 2, 3});
    EXPECT_FALSE(WriteCacheFrame(NativeFilePath::Of(target), RichFrame()));
    EXPECT_EQ(ReadBytes(target / "keep"), (std::vector<uint8_t>{1, 2, 3}));
    // Temporary files are made beside their target, so a forgotten one would be counted here next
    // to the busy folder.
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1u);  // no temporary file left behind

    // A parent that is a file cannot be created: false, nothing written.
    WriteBytes(folder.Path() / "plain", {7});
    EXPECT_FALSE(
        WriteCacheFrame(NativeFilePath::Of(folder.Path() / "plain" / "x_0001.qkc"), RichFrame()));
    EXPECT_EQ(ReadBytes(folder.Path() / "plain"), std::vector<uint8_t>{7});
}

TEST(CacheFile, TemporaryNamesAreTheWritersPatternOnly) {
    // Takes a name from the function that makes them, so that the generator and the recogniser
    // cannot drift apart unnoticed.
    EXPECT_TRUE(IsCacheTemporaryName(
        TemporaryPathBeside(NativeFilePath::Of("sim_0001.qkc")).Native().filename()));
    // The long form, and the short one a name too long for it is written under.
    for (const char* name : {"sim_0001.qkc.~ondrix-0123456789abcdef.tmp",
                             "a.~ondrix-ffffffffffffffff.tmp", ".~ondrix-0123456789abcdef.tmp"}) {
        EXPECT_TRUE(IsCacheTemporaryName(name)) << name;
    }
    // Other programs' names, and ours cut short, grown or in capitals.
    for (const char* name :
         {"sim_0001.qkc", "sim_0001.qkc.~1.tmp", "~ondrix-0123456789abcdef.tmp",
          ".~ondrix-0123456789abcde.tmp", ".~ondrix-0123456789abcdef.tmpx",
          "a.~ondrix-0123456789abcde.tmp", "a.~ondrix-0123456789abcdef0.tmp",
          "a.~ondrix-0123456789ABCDEF.tmp", "a.~ondrix-0123456789abcdeg.tmp",
          "a.~ONDRIX-0123456789abcdef.tmp", "a.~ondrix-0123456789abcdef.tmpx",
          "a.ondrix-0123456789abcdef.tmp", "a~ondrix-0123456789abcdef.tmp", "notes.tmp"}) {
        // The match is exact at both ends: 15 or 17 digits, a g among the digits, capitals, a
        // missing dot or tilde, or one more letter after .tmp must each be turned down.
        EXPECT_FALSE(IsCacheTemporaryName(name)) << name;
    }
}

TEST(CacheFile, ReaderNeverTakesATemporaryFileForAFrame) {
    ScratchFolder folder;
    ASSERT_TRUE(WriteCacheFrame(folder.File("f_0001.qkc"), RichFrame()));
    // A complete copy under the temporary pattern, as a crash after the last
    // byte but before the rename would leave it.
    const FilePath temporary = TemporaryPathBeside(folder.File("f_0002.qkc"));
    // The bytes are those of a good frame, so only the name can be the reason for the refusal; the
    // last check shows that the original does read.
    std::filesystem::copy_file(folder.Path() / "f_0001.qkc", temporary.Native());
    FrameData frame;
    EXPECT_FALSE(ReadCacheFrame(temporary, frame));
    EXPECT_TRUE(ReadCacheFrame(folder.File("f_0001.qkc"), frame));
}

TEST(CacheFile, WriterSetsColourFlagForVertexColoursAlone) {
    ScratchFolder folder;
    FrameData frame = RichFrame();
    frame.particleColours.clear();
    // Velocities and liquid ids are removed so that their sections and flags disappear, leaving
    // exactly the two colour flags to compare.
    frame.particleVelocities.clear();
    frame.whitewater[1].liquidId = 0;
    frame.whitewater[2].liquidId = 0;
    ASSERT_TRUE(WriteCacheFrame(folder.File("v.qkc"), frame));
    const std::vector<uint8_t> bytes = ReadBytes(folder.Path() / "v.qkc");
    uint32_t flags = 0;
    // The flags word follows the 8 magic bytes, the version and the four counts: 8 + 5 * 4 = 28.
    std::memcpy(&flags, bytes.data() + 28, 4);
    EXPECT_EQ(flags, uint32_t(kCacheHasColours | kCacheColourWeights));
    // The particle colour section holds "no colour" words before the vertex colours.
    const size_t colours = 72 + 4 * 24 + 12 * 4 + 5 * 6 + 3 * 24;
    for (size_t i = 0; i < 5; ++i) {
        uint32_t word = 0;
        std::memcpy(&word, bytes.data() + colours + 4 * i, 4);
        EXPECT_EQ(word, kNoColourWord);
    }
    // The file ends right after the vertex colours, at 354 bytes, which shows that no whitewater
    // flags section was written.
    EXPECT_EQ(bytes.size(), colours + 5 * 4 + 4 * 4);
}

}  // namespace
}  // namespace df
