/*
 * Writes wake frames into a test folder, reads them back and compares the decoded frame or the raw
 * bytes. Tests of damaged fields share one path: write a good frame, load its bytes, overwrite a
 * value at a fixed offset, store the bytes and see what the reader makes of them. Those offsets
 * rest on a 52-byte header, then the grids, then 24-byte particle records, a layout that the
 * golden test pins. Later tests make single steps of the write fail through a hook that must be
 * cleared afterwards, and let two writers compete while a reader watches.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ocean/WakeFrame.h"
#include "solver/DurableFile.h"
#include "solver/RecordLimits.h"
#include "tests/ocean/WakeTestFiles.h"
#include "tests/solver/ReadNoteCapture.h"

// The "QKWAKE01" wake frame file: its layout, what the reader accepts from a
// damaged file, and what the writer refuses.

namespace df {
namespace {

// Copies the bytes out instead of casting the pointer, so the offset needs no alignment. There is
// no bounds check: the caller must know that offset + sizeof(T) lies within the bytes.
template <class T>
T At(const std::vector<char>& bytes, size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// The counterpart of At. The size of T decides how many bytes change, so callers name the field's
// type explicitly; the buffer is never enlarged.
template <class T>
void Poke(std::vector<char>& bytes, size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// Grids are compared exactly because a frame already holds them as the integers the file stores.
// Particle velocities and times are floats in memory but 16-bit in the file, so they get a
// tolerance.
TEST(WakeFrameFile, RoundTripKeepsGridsAndParticlesWithinTheQuantisationSteps) {
    WakeFolder folder;
    const WakeFrame f = PatternFrame(32, true, 40);
    const FilePath path = folder.Path("round.qkwake");
    ASSERT_TRUE(WriteWakeFrame(path, f));

    WakeFrame back;
    ASSERT_TRUE(ReadWakeFrame(path, back, false));
    ASSERT_TRUE(back.IsValid());
    EXPECT_EQ(back.n, f.n);
    EXPECT_EQ(back.originX, f.originX);
    EXPECT_EQ(back.originY, f.originY);
    EXPECT_EQ(back.size, f.size);
    EXPECT_EQ(back.heightScale, f.heightScale);
    EXPECT_EQ(back.depthScale, f.depthScale);
    EXPECT_EQ(back.heights, f.heights);
    EXPECT_EQ(back.foam, f.foam);
    EXPECT_EQ(back.hullMask, f.hullMask);
    EXPECT_EQ(back.hullDepth, f.hullDepth);

    // Works out the two scales again from the particles, starting at small floors so that neither
    // can be zero. One scale serves every velocity component of the frame, the other every age and
    // life.
    float velocityScale = 1e-4f;
    float timeScale = 0.01f;
    for (const WhitewaterParticle& p : f.particles) {
        velocityScale = std::fmax(
            velocityScale, std::fmax(std::fabs(p.velocity.x),
                                     std::fmax(std::fabs(p.velocity.y), std::fabs(p.velocity.z))));
        timeScale = std::fmax(timeScale, std::fmax(p.age, p.life));
    }
    ASSERT_EQ(back.particles.size(), f.particles.size());
    for (size_t i = 0; i < f.particles.size(); ++i) {
        const WhitewaterParticle& a = f.particles[i];
        const WhitewaterParticle& b = back.particles[i];
        EXPECT_EQ(b.position.x, a.position.x);
        EXPECT_EQ(b.position.y, a.position.y);
        EXPECT_EQ(b.position.z, a.position.z);
        // One quantisation step is allowed. With a largest component of 4, for example, a step is
        // 4 / 32767, about 0.00012.
        EXPECT_NEAR(b.velocity.x, a.velocity.x, velocityScale / 32767.0f);
        EXPECT_NEAR(b.velocity.y, a.velocity.y, velocityScale / 32767.0f);
        EXPECT_NEAR(b.velocity.z, a.velocity.z, velocityScale / 32767.0f);
        EXPECT_NEAR(b.age, a.age, timeScale / 65535.0f);
        EXPECT_NEAR(b.life, a.life, timeScale / 65535.0f);
        EXPECT_EQ(b.type, a.type);
        // The 24-byte record has no room for the liquid id: 12 bytes of position, 6 of velocity, 4
        // of times, the type and a zero byte. It reads back as 0.
        EXPECT_EQ(b.liquidId, 0);
    }

    // Header and particles only: the same particles, no grids.
    WakeFrame particlesOnly;
    // The size of the grid still comes from the header, although its cells are skipped.
    ASSERT_TRUE(ReadWakeFrame(path, particlesOnly, true));
    EXPECT_EQ(particlesOnly.n, 32);
    EXPECT_TRUE(particlesOnly.heights.empty());
    EXPECT_TRUE(particlesOnly.hullMask.empty());
    // Compared bit for bit: both reads decode the same records with the same scales, so skipping
    // the grids must not change a single value.
    ASSERT_EQ(particlesOnly.particles.size(), back.particles.size());
    EXPECT_EQ(std::memcmp(particlesOnly.particles.data(), back.particles.data(),
                          back.particles.size() * sizeof(WhitewaterParticle)),
              0);

    // Grids only: the same grids, no particles.
    WakeFrame gridsOnly;
    ASSERT_TRUE(ReadWakeFrame(path, gridsOnly, WakeFileParts::kGrids));
    EXPECT_EQ(gridsOnly.heights, f.heights);
    EXPECT_EQ(gridsOnly.hullDepth, f.hullDepth);
    EXPECT_TRUE(gridsOnly.particles.empty());
}

// A round trip would still pass if writer and reader changed the layout together. Fixed offsets
// catch that, and with it a format that can no longer read existing caches.
TEST(WakeFrameFile, GoldenLayoutOfASmallFrame) {
    WakeFolder folder;
    WakeFrame f = PatternFrame(16, true, 1);
    // These values make the scales easy to follow: the largest velocity component is 4 and the
    // largest time is 2, so x and life are stored at full range.
    f.particles[0].position = Vec3(1.0f, 2.0f, 3.0f);
    f.particles[0].velocity = Vec3(4.0f, -2.0f, 0.0f);
    f.particles[0].age = 0.5f;
    f.particles[0].life = 2.0f;
    f.particles[0].type = kBubble;
    const FilePath path = folder.Path("golden.qkwake");
    ASSERT_TRUE(WriteWakeFrame(path, f));
    const std::vector<char> bytes = ReadBytes(path);

    // Each of the 256 cells takes 5 bytes: 2 for the height and 1 each for foam, hull mask and
    // hull depth. With one particle the file has 52 + 1280 + 24 = 1356 bytes.
    ASSERT_EQ(bytes.size(), 52u + 5u * 256u + 24u);
    EXPECT_EQ(std::string(bytes.data(), 8), "QKWAKE01");
    EXPECT_EQ(At<uint32_t>(bytes, 8), 1u);
    EXPECT_EQ(At<uint32_t>(bytes, 12), 16u);
    EXPECT_EQ(At<uint32_t>(bytes, 16), 1u);
    EXPECT_EQ(At<float>(bytes, 20), f.originX);
    EXPECT_EQ(At<float>(bytes, 24), f.originY);
    EXPECT_EQ(At<float>(bytes, 28), f.size);
    EXPECT_EQ(At<float>(bytes, 32), f.heightScale);
    EXPECT_EQ(At<float>(bytes, 36), f.depthScale);
    EXPECT_EQ(At<float>(bytes, 40), 4.0f);  // largest |velocity|
    EXPECT_EQ(At<float>(bytes, 44), 2.0f);  // largest age or life
    // 1 says that the hull layers follow; a frame stored without them has 0 here.
    EXPECT_EQ(At<uint32_t>(bytes, 48), 1u);
    EXPECT_EQ(At<int16_t>(bytes, 52), f.heights[0]);
    EXPECT_EQ(At<int16_t>(bytes, 52 + 2 * 255), f.heights[255]);
    // The grids follow one another without gaps: foam starts at 52 + 2 * 256 = 564, the mask at
    // 564 + 256 = 820 and the depth at 820 + 256 = 1076.
    EXPECT_EQ(uint8_t(bytes[564]), f.foam[0]);
    EXPECT_EQ(uint8_t(bytes[820]), f.hullMask[0]);
    EXPECT_EQ(uint8_t(bytes[1076]), f.hullDepth[0]);
    const size_t record = 52 + 5 * 256;
    EXPECT_EQ(At<float>(bytes, record + 0), 1.0f);
    EXPECT_EQ(At<float>(bytes, record + 4), 2.0f);
    EXPECT_EQ(At<float>(bytes, record + 8), 3.0f);
    // Velocities are divided by the scale and multiplied by 32767: 4 / 4 gives 32767, and -2 / 4
    // gives -16383.5 before rounding.
    EXPECT_EQ(At<int16_t>(bytes, record + 12), 32767);
    EXPECT_EQ(At<int16_t>(bytes, record + 14), -16384);  // -16383.5 rounds to the even neighbour
    EXPECT_EQ(At<int16_t>(bytes, record + 16), 0);
    EXPECT_EQ(At<uint16_t>(bytes, record + 18), 16384);  // trunc(0.25 * 65535 + 0.5)
    EXPECT_EQ(At<uint16_t>(bytes, record + 20), 65535);
    EXPECT_EQ(uint8_t(bytes[record + 22]), kBubble);
    // The last byte fills the record up to 24 and is written as zero.
    EXPECT_EQ(bytes[record + 23], 0);
}

// The length is judged against the whole file the header describes, whichever parts are asked for.
// A grids-only read therefore also fails when just the last particle byte is missing.
TEST(WakeFrameFile, EveryTruncationFailsAndLeavesTheFrameEmpty) {
    WakeFolder folder;
    const FilePath whole = folder.Path("whole.qkwake");
    ASSERT_TRUE(WriteWakeFrame(whole, PatternFrame(16, false, 3)));
    const std::filesystem::path cut = whole.Native();
    // Shorten the one file a byte at a time, down to nothing.
    for (size_t length = ReadBytes(whole).size(); length-- > 0;) {
        // The decrement in the loop condition makes the first length one byte less than the whole
        // file, here 891 of 892, and the last one 0.
        std::filesystem::resize_file(cut, length);
        for (WakeFileParts parts :
             {WakeFileParts::kAll, WakeFileParts::kHeaderAndParticles, WakeFileParts::kGrids}) {
            // Starts from a filled frame, so the empty result below shows that a failed read
            // clears what the caller passed in.
            WakeFrame f = PatternFrame(16, false, 1);
            EXPECT_FALSE(ReadWakeFrame(whole, f, parts)) << "length " << length;
            EXPECT_EQ(f.n, 0) << "length " << length;
            EXPECT_TRUE(f.heights.empty() && f.foam.empty() && f.particles.empty());
        }
    }
}

TEST(WakeFrameFile, AHugeParticleCountInASmallFileIsRefusedBeforeAllocating) {
    WakeFolder folder;
    const FilePath path = folder.Path("huge.qkwake");
    ASSERT_TRUE(WriteWakeFrame(path, PatternFrame(16, false, 1)));
    std::vector<char> bytes = ReadBytes(path);
    // Offset 16 holds the particle count. The file itself still has a single record, so the count
    // can be refused by comparing it with the file's length.
    Poke<uint32_t>(bytes, 16, 0xFFFFFFFFu);
    WriteBytes(path, bytes);
    WakeFrame f;
    // 0xFFFFFFFF records would be about 100 GB; the sanitizers' allocator
    // would report such an allocation.
    EXPECT_FALSE(ReadWakeFrame(path, f, false));
    EXPECT_FALSE(ReadWakeFrame(path, f, true));
    EXPECT_TRUE(f.particles.empty());
}

// One float written over the header field at this byte offset; the rest of the file stays as the
// writer made it.
struct HeaderDamage {
    const char* name;
    size_t offset;
    float value;
};

void PrintTo(const HeaderDamage& c, std::ostream* os) {
    *os << c.name;
}

class WakeFrameDamagedHeader : public ::testing::TestWithParam<HeaderDamage> {};

// Without a usable grid nothing of the frame can be placed.
TEST_P(WakeFrameDamagedHeader, NonFiniteValuesAreRefused) {
    WakeFolder folder;
    const FilePath path = folder.Path("damaged.qkwake");
    // The file is written undamaged first, so the one overwritten value is the only reason for the
    // refusal.
    ASSERT_TRUE(WriteWakeFrame(path, PatternFrame(16, true, 2)));
    std::vector<char> bytes = ReadBytes(path);
    Poke<float>(bytes, GetParam().offset, GetParam().value);
    WriteBytes(path, bytes);
    WakeFrame f;
    EXPECT_FALSE(ReadWakeFrame(path, f, false));
    EXPECT_EQ(f.n, 0);
}

constexpr float kInf = std::numeric_limits<float>::infinity();
// Holds only for a 16 x 16 grid with hull layers, where it is 1332. Without the layers the
// particles would start at 52 + 3 * 256 = 820.
constexpr size_t kFirstParticle = 52 + 5 * 256;

// Finite values are refused too when they are far too large, as the last two rows show. A damaged
// time scale costs the whole frame, unlike the height, depth and velocity scales tested further
// down.
INSTANTIATE_TEST_SUITE_P(
    Fields, WakeFrameDamagedHeader,
    ::testing::Values(HeaderDamage{"originX", 20, NAN}, HeaderDamage{"originY", 24, kInf},
                      HeaderDamage{"size", 28, NAN}, HeaderDamage{"timeScale", 44, NAN},
                      HeaderDamage{"originBeyondAnyScene", 20, -2e9f},
                      HeaderDamage{"sizeBeyondAnyScene", 28, 3.4e38f}),
    [](const ::testing::TestParamInfo<HeaderDamage>& info) { return info.param.name; });

// Writes `f` with the writer and reads it back as `genuine`, with the
// file's bytes to damage.
bool WriteAndReadBack(const FilePath& path, const WakeFrame& f, WakeFrame& genuine,
                      std::vector<char>& bytes) {
    // Damaged files are compared with the frame as read back, not with `f`, because velocities and
    // times have gone through quantisation. Both results count only when this returns true.
    if (!WriteWakeFrame(path, f) || !ReadWakeFrame(path, genuine, false)) {
        return false;
    }
    bytes = ReadBytes(path);
    return true;
}

// A particle stands alone: one that is not finite, moves faster than
// anything may, or lies far from the grid is dropped, and the others stay as
// they were written, in every mode that reads particles.
TEST(WakeFrameFile, UnusableParticlesAreDroppedOneByOne) {
    WakeFolder folder;
    test::ReadNoteCapture notes;
    const WakeFrame f = PatternFrame(16, true, 8);
    const FilePath path = folder.Path("particles.qkwake");
    WakeFrame genuine;
    std::vector<char> bytes;
    ASSERT_TRUE(WriteAndReadBack(path, f, genuine, bytes));
    // Byte position of a field within a particle's record. For example at(3, 8) is 1332 + 72 + 8 =
    // 1412, the z position of particle 3.
    auto at = [](size_t particle, size_t offset) {
        return kFirstParticle + 24 * particle + offset;
    };
    // Offsets 0, 4 and 8 are x, y and z, so each axis is hit once before the last line, whose
    // value is an ordinary finite number.
    Poke<float>(bytes, at(1, 0), NAN);
    Poke<float>(bytes, at(3, 8), kInf);
    Poke<float>(bytes, at(4, 4), 3.4e38f);
    // Two and a half grid sides before the origin: finite, but too far away to keep.
    Poke<float>(bytes, at(6, 0), f.originX - 2.5f * f.size);
    WriteBytes(path, bytes);
    for (WakeFileParts parts : {WakeFileParts::kAll, WakeFileParts::kHeaderAndParticles}) {
        WakeFrame back;
        ASSERT_TRUE(ReadWakeFrame(path, back, parts));
        ASSERT_EQ(back.particles.size(), 4u);
        // Counts through the packed result while `i` names the particle in the undamaged frame.
        // The survivors must keep their order.
        size_t kept = 0;
        for (size_t i : {0, 2, 5, 7}) {
            EXPECT_EQ(std::memcmp(&back.particles[kept++], &genuine.particles[i],
                                  sizeof(WhitewaterParticle)),
                      0)
                << i;
        }
    }
    // Dropping single particles leaves no read note, whereas leaving out a whole channel does, as
    // the scale test below checks.
    EXPECT_EQ(notes.Count(), 0u);
}

constexpr size_t kHeightScaleAt = 32, kDepthScaleAt = 36, kVelocityScaleAt = 40;

// One damaged scale and the channel expected to vanish. An empty leftOut means that the value is
// still acceptable and everything stays.
struct ChannelDamage {
    const char* name;
    size_t offset;
    float value;
    // What the damage leaves out: "heights", "depths", "velocities" or nothing.
    const char* leftOut;
};

void PrintTo(const ChannelDamage& c, std::ostream* os) {
    *os << c.name;
}

class WakeFrameDamagedScale : public ::testing::TestWithParam<ChannelDamage> {};

// A height, depth or velocity scale beyond its bound (one damaged float)
// leaves out only its channel: heights read flat, depths drop both hull
// layers, particles hold still. The rest of the frame reads as written, the
// read notes name the channel, and sampling never meets the damaged scale.
// Scales at their bounds are kept.
TEST_P(WakeFrameDamagedScale, LeavesOutOnlyItsChannel) {
    const ChannelDamage& damage = GetParam();
    WakeFolder folder;
    test::ReadNoteCapture notes;
    const WakeFrame f = PatternFrame(16, true, 5);
    const FilePath path = folder.Path("scale.qkwake");
    WakeFrame genuine;
    std::vector<char> bytes;
    // Must come before the damage: `genuine` is the yardstick for every channel that should
    // survive.
    ASSERT_TRUE(WriteAndReadBack(path, f, genuine, bytes));
    Poke<float>(bytes, damage.offset, damage.value);
    WriteBytes(path, bytes);

    WakeFrame back;
    ASSERT_TRUE(ReadWakeFrame(path, back, false));
    const std::string leftOut = damage.leftOut;
    EXPECT_EQ(back.foam, genuine.foam);
    // Compares two truths: the heights match exactly when they are not the channel left out. This
    // also fails if damaged heights come through unchanged.
    EXPECT_EQ(back.heights == genuine.heights, leftOut != "heights");
    if (leftOut == "heights") {
        EXPECT_EQ(back.heights, std::vector<int16_t>(256, 0));
    }
    // The mask has no scale of its own but goes with the depths, since a frame holds either both
    // hull layers or neither.
    EXPECT_EQ(back.hullMask.empty() && back.hullDepth.empty(), leftOut == "depths");
    if (leftOut != "depths") {
        EXPECT_EQ(back.hullMask, genuine.hullMask);
        EXPECT_EQ(back.hullDepth, genuine.hullDepth);
    }
    ASSERT_EQ(back.particles.size(), genuine.particles.size());
    for (size_t i = 0; i < back.particles.size(); ++i) {
        EXPECT_EQ(back.particles[i].position, genuine.particles[i].position);
        EXPECT_EQ(back.particles[i].life, genuine.particles[i].life);
        if (leftOut == "velocities") {
            EXPECT_EQ(back.particles[i].velocity, Vec3(0, 0, 0));
        } else if (damage.offset != kVelocityScaleAt) {
            // Skipped when the velocity scale was replaced by a value that is still accepted: the
            // stored integers then decode to other speeds, and only the limit below applies.
            EXPECT_EQ(back.particles[i].velocity, genuine.particles[i].velocity);
        }
        EXPECT_TRUE(IsUsableVelocity(back.particles[i].velocity));
    }
    // A note naming the file must appear exactly when something was left out, so the rows at the
    // bounds must not produce one.
    EXPECT_EQ(notes.Said("scale.qkwake", "left out"), !leftOut.empty());

    // Every height and depth sampled from what was read, or from the damaged
    // frame held in memory as it was, is bounded by the grid's side.
    WakeFrame held = genuine;
    // Puts the damaged scales into a frame directly, past the reader's checks, so the sampler has
    // to bound its results itself.
    held.heightScale = At<float>(bytes, kHeightScaleAt);
    held.depthScale = At<float>(bytes, kDepthScaleAt);
    for (const WakeFrame* frame : {&back, &held}) {
        // Samples along a diagonal inside the grid, with x rising as y falls, and mostly away from
        // cell centres so that neighbouring cells are blended.
        for (float u : {0.1f, 0.37f, 0.5f, 0.93f}) {
            float height = 0.0f, foam = 0.0f, mask = 0.0f, depth = 0.0f;
            SampleWakeFrame(*frame, f.originX + u * f.size, f.originY + (1.0f - u) * f.size, height,
                            foam, mask, depth);
            // A NaN would fail this comparison too, so the row with a NaN depth scale also needs a
            // finite depth here.
            EXPECT_LE(std::fabs(height), f.size);
            EXPECT_LE(std::fabs(depth), f.size);
        }
    }
}

// Each scale is tried beyond its bound, with finite and non-finite values, and exactly on it. The
// rows on the bound guard against a check that refuses too early.
INSTANTIATE_TEST_SUITE_P(
    Scales, WakeFrameDamagedScale,
    ::testing::Values(
        ChannelDamage{"heightsLargestFloat", kHeightScaleAt, 3.4e38f, "heights"},
        ChannelDamage{"heightsBeyondTheGrid", kHeightScaleAt, 1e9f, "heights"},
        ChannelDamage{"heightsNegativeInfinity", kHeightScaleAt, -kInf, "heights"},
        ChannelDamage{"heightsAtTheGridSide", kHeightScaleAt, 900.0f, ""},
        ChannelDamage{"depthsBeyondTheGrid", kDepthScaleAt, 1e9f, "depths"},
        ChannelDamage{"depthsNotANumber", kDepthScaleAt, NAN, "depths"},
        ChannelDamage{"depthsAtTheGridSide", kDepthScaleAt, 900.0f, ""},
        ChannelDamage{"velocitiesBeyondAnySpeed", kVelocityScaleAt, 1e6f, "velocities"},
        ChannelDamage{"velocitiesInfinite", kVelocityScaleAt, kInf, "velocities"},
        ChannelDamage{"velocitiesAtTheSpeedLimit", kVelocityScaleAt, kLargestSpeed, ""}),
    [](const ::testing::TestParamInfo<ChannelDamage>& info) { return info.param.name; });

struct GridSizeCase {
    const char* name;
    int32_t n;
    bool accepted;
};

void PrintTo(const GridSizeCase& c, std::ostream* os) {
    *os << c.name;
}

class WakeFrameGridSize : public ::testing::TestWithParam<GridSizeCase> {};

// Tests both sides separately. For a refused size the writer produces no file, so the reader gets
// one put together by hand.
TEST_P(WakeFrameGridSize, WriterAndReaderAgreeOnTheRange) {
    WakeFolder folder;
    const int32_t n = GetParam().n;
    WakeFrame f;
    // Only the grid size should decide here, so the cells hold constants and there are neither
    // hull layers nor particles.
    f.n = n;
    f.size = 10.0f;
    f.heights.assign(size_t(n) * size_t(n), 7);
    f.foam.assign(size_t(n) * size_t(n), 3);
    const FilePath path = folder.Path("size.qkwake");
    EXPECT_EQ(WriteWakeFrame(path, f), GetParam().accepted);

    // A header that names the size is read exactly when the writer takes it.
    const FilePath reference = folder.Path("reference.qkwake");
    WakeFrame small = PatternFrame(16, false, 0);
    ASSERT_TRUE(WriteWakeFrame(reference, small));
    std::vector<char> bytes = ReadBytes(reference);
    Poke<uint32_t>(bytes, 12, uint32_t(n));
    // Gives the file exactly the length its new header asks for, 3 bytes per cell: 52 + 3 * 225 =
    // 727 for size 15. Without this a refusal could come from the length instead of the size.
    bytes.resize(52 + 3 * size_t(n) * size_t(n));
    WriteBytes(path, bytes);
    WakeFrame back;
    EXPECT_EQ(ReadWakeFrame(path, back, false), GetParam().accepted);
    EXPECT_EQ(back.IsValid(), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, WakeFrameGridSize,
    ::testing::Values(GridSizeCase{"N15", 15, false}, GridSizeCase{"N16", 16, true},
                      GridSizeCase{"N4096", 4096, true}, GridSizeCase{"N4097", 4097, false}),
    [](const ::testing::TestParamInfo<GridSizeCase>& info) { return info.param.name; });

// The reader can expect only two shapes of file, 5 bytes per cell with both layers or 3 without,
// and the field at offset 48 tells which.
TEST(WakeFrameFile, HullLayersAreStoredOnlyWhenBothAreWhole) {
    WakeFolder folder;
    const FilePath path = folder.Path("hull.qkwake");
    WakeFrame f = PatternFrame(16, true, 0);

    // A layer with some but not all cells is refused: nothing is written.
    WakeFrame shortDepth = f;
    shortDepth.hullDepth.resize(100);
    EXPECT_FALSE(WriteWakeFrame(path, shortDepth));
    WakeFrame shortMask = f;
    shortMask.hullMask.resize(255);
    EXPECT_FALSE(WriteWakeFrame(path, shortMask));
    // Nothing was written to this path before, so its absence shows that the refusals came without
    // leaving even a partial file.
    EXPECT_FALSE(std::filesystem::exists(path.Native()));

    // A missing depth layer or an oversized mask: stored without hull layers.
    WakeFrame noDepth = f;
    noDepth.hullDepth.clear();
    WakeFrame longMask = f;
    longMask.hullMask.resize(300);
    // Both frames go to the same path, the second replacing the first, and must give the same
    // layout: 52 + 3 * 256 = 820 bytes.
    for (const WakeFrame* frame : {&noDepth, &longMask}) {
        ASSERT_TRUE(WriteWakeFrame(path, *frame));
        const std::vector<char> bytes = ReadBytes(path);
        EXPECT_EQ(bytes.size(), 52u + 3u * 256u);
        EXPECT_EQ(At<uint32_t>(bytes, 48), 0u);
        WakeFrame back;
        ASSERT_TRUE(ReadWakeFrame(path, back, false));
        EXPECT_TRUE(back.hullMask.empty());
        EXPECT_TRUE(back.hullDepth.empty());
        float height = 0.0f;
        float foam = 0.0f;
        // Mask and depth start at 1, so the zeros below show that sampling sets them even for a
        // frame without hull layers.
        float mask = 1.0f;
        float depth = 1.0f;
        SampleWakeFrame(back, f.originX + 0.5f * f.size, f.originY + 0.5f * f.size, height, foam,
                        mask, depth);
        EXPECT_EQ(mask, 0.0f);
        EXPECT_EQ(depth, 0.0f);
    }
}

// The writer raises small scales to a floor. It must then convert the stored integers as well, or
// every depth and height would grow by the same factor.
TEST(WakeFrameFile, ScalesBelowTheFloorsKeepTheTrueValues) {
    WakeFolder folder;
    WakeFrame f = PatternFrame(16, true, 0);
    f.depthScale = 0.5f;
    f.heightScale = 2e-5f;
    f.hullDepth.assign(256, 0);
    // With the depth scale raised from 0.5 to 1, this cell has to be stored as about 127.5. Left
    // at 255 it would read back as 1 deep instead of 0.5.
    f.hullDepth[3] = 255;  // 0.5 deep
    f.hullDepth[4] = 100;  // 100 / 255 * 0.5 deep
    f.heights.assign(256, 0);
    // The height scale grows fivefold, from 2e-5 to 1e-4, so 32767 becomes about 6553 and -16000
    // becomes -3200.
    f.heights[3] = 32767;   // 2e-5 high
    f.heights[4] = -16000;  // about -0.98e-5
    const FilePath path = folder.Path("floors.qkwake");
    ASSERT_TRUE(WriteWakeFrame(path, f));
    WakeFrame back;
    ASSERT_TRUE(ReadWakeFrame(path, back, false));
    EXPECT_EQ(back.depthScale, 1.0f);
    EXPECT_FLOAT_EQ(back.heightScale, 1e-4f);
    for (size_t c : {size_t(3), size_t(4)}) {
        const float depth = float(f.hullDepth[c]) * f.depthScale / 255.0f;
        // Rounding to the nearest integer costs up to half a step of the new scale; the extra 0.01
        // leaves room for float arithmetic.
        EXPECT_NEAR(float(back.hullDepth[c]) * back.depthScale / 255.0f, depth,
                    0.51f * back.depthScale / 255.0f);
        const float height = float(f.heights[c]) * f.heightScale / 32767.0f;
        EXPECT_NEAR(float(back.heights[c]) * back.heightScale / 32767.0f, height,
                    0.51f * back.heightScale / 32767.0f);
    }
}

TEST(WakeFrameFile, ParticlesAtRestAndWithoutAPositionAreStoredSafely) {
    WakeFolder folder;
    WakeFrame f = PatternFrame(16, false, 3);
    for (WhitewaterParticle& p : f.particles) {
        // With every speed at zero the largest one is zero as well, and dividing by it would give
        // NaN. The floor of 1e-4, checked at offset 40 below, prevents that.
        p.velocity = Vec3(0.0f, 0.0f, 0.0f);
    }
    f.particles[1].position.y = NAN;
    f.particles[2].age = -1.0f;
    const FilePath path = folder.Path("rest.qkwake");
    ASSERT_TRUE(WriteWakeFrame(path, f));
    EXPECT_EQ(At<float>(ReadBytes(path), 40), 1e-4f);
    WakeFrame back;
    ASSERT_TRUE(ReadWakeFrame(path, back, false));
    ASSERT_EQ(back.particles.size(), 2u);
    EXPECT_EQ(back.particles[0].velocity.x, 0.0f);
    // Particle 1 has no usable position and does not come back, so the second particle read is
    // number 2 of the original frame.
    EXPECT_EQ(back.particles[1].position.x, f.particles[2].position.x);
    EXPECT_EQ(back.particles[1].age, 0.0f);  // a negative age is stored as 0
}

TEST(WakeFrameFile, MissingFilesAndOtherFilesAreNotFrames) {
    WakeFolder folder;
    WakeFrame f = PatternFrame(16, false, 0);
    // The frame held a 16-cell grid before the call; a missing file must empty it like a damaged
    // one.
    EXPECT_FALSE(ReadWakeFrame(folder.Path("missing.qkwake"), f, false));
    EXPECT_EQ(f.n, 0);

    const FilePath path = folder.Path("other.qkwake");
    ASSERT_TRUE(WriteWakeFrame(path, PatternFrame(16, false, 0)));
    std::vector<char> bytes = ReadBytes(path);
    // Offset 8 holds the format version. Version 2 is refused although the rest of the file is a
    // whole version 1 frame.
    Poke<uint32_t>(bytes, 8, 2u);
    WriteBytes(path, bytes);
    EXPECT_FALSE(ReadWakeFrame(path, f, false));
    bytes[0] = 'X';
    // Puts the version back to 1, so that the changed first letter is the only thing left to
    // refuse.
    Poke<uint32_t>(bytes, 8, 1u);
    WriteBytes(path, bytes);
    EXPECT_FALSE(ReadWakeFrame(path, f, false));
}

TEST(WakeFrameFile, WritingCreatesTheFolderChainAndReplacesAnOldFile) {
    WakeFolder folder;
    const FilePath path = folder.Path("a/b/c/frame.qkwake");
    ASSERT_TRUE(WriteWakeFrame(path, PatternFrame(16, true, 5)));
    // The second frame is much shorter than the first, 820 bytes against 1452, so any remainder of
    // the old file would show in the size.
    ASSERT_TRUE(WriteWakeFrame(path, PatternFrame(16, false, 0)));
    EXPECT_EQ(ReadBytes(path).size(), 52u + 3u * 256u);
    // Nothing of the writes is left beside the frame.
    const auto files = std::distance(std::filesystem::directory_iterator(path.Parent().Native()),
                                     std::filesystem::directory_iterator());
    EXPECT_EQ(files, 1);
}

// A frame rewritten over one that is on disk, on a disk that fails the write
// at one step: the old frame stays whole and nothing is left beside it.
struct WakeFaultCase {
    const char* name;
    // The stage of the write that is made to fail; the other stages go through.
    DurableStep step;
};
void PrintTo(const WakeFaultCase& c, std::ostream* os) {
    *os << c.name;
}

class WakeFrameWriteFault : public ::testing::TestWithParam<WakeFaultCase> {
protected:
    // The check lives outside the fixture. Clearing it here also covers a test that an ASSERT ends
    // early; otherwise the writes of later tests would fail too.
    ~WakeFrameWriteFault() override { SetDurableFaultCheck({}); }
};

TEST_P(WakeFrameWriteFault, KeepsTheFrameOnDisk) {
    WakeFolder folder;
    const FilePath path = folder.Path("Sea_wake_0004.qkwake");
    ASSERT_TRUE(WriteWakeFrame(path, PatternFrame(16, true, 5)));
    const std::vector<char> before = ReadBytes(path);
    // Set only after the first write, which has to succeed. The step is copied into the callback,
    // which answers true, meaning fail, for that step alone.
    SetDurableFaultCheck(
        [step = GetParam().step](DurableStep asked, const FilePath&) { return asked == step; });
    // The new frame differs from the old one in grid size, hull layers and particle count, so even
    // a partial overwrite would change the bytes.
    EXPECT_FALSE(WriteWakeFrame(path, PatternFrame(32, false, 50)));
    // Cleared before the results are examined, so that the injected failure covers just the one
    // write.
    SetDurableFaultCheck({});
    EXPECT_EQ(ReadBytes(path), before);
    // One entry in the folder: the frame itself, without a half-written file from the failed
    // attempt.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.Parent().Native()),
                            std::filesystem::directory_iterator()),
              1);
}

INSTANTIATE_TEST_SUITE_P(Steps, WakeFrameWriteFault,
                         ::testing::Values(WakeFaultCase{"Write", DurableStep::kWrite},
                                           WakeFaultCase{"Flush", DurableStep::kFlush},
                                           WakeFaultCase{"Rename", DurableStep::kRename}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two writers of one frame (a run and a rewrite of the same cache) never
// write into each other's file: every write succeeds and the frame on disk is
// always one of the two whole.
TEST(WakeFrameFile, TwoWritersOfOneFrameEachReplaceItWhole) {
    WakeFolder folder;
    const FilePath path = folder.Path("Sea_wake_0007.qkwake");
    // The sizes are far apart, 32532 and 892 bytes, so a mixture of the two or a file cut short
    // matches neither.
    const WakeFrame frames[2] = {PatternFrame(64, true, 500), PatternFrame(16, false, 3)};
    std::vector<char> written[2];
    for (int i = 0; i < 2; ++i) {
        // Writes each frame once without competition to learn its exact bytes. This also puts a
        // whole file in place before the reader starts.
        ASSERT_TRUE(WriteWakeFrame(path, frames[i]));
        written[i] = ReadBytes(path);
    }
    // The threads only count failures, and the assertions run on the main thread once all of them
    // have been joined.
    std::atomic<int> failedWrites{0}, badReads{0};
    std::atomic<bool> writing{true};
    std::thread reader([&] {
        while (writing) {
            const std::vector<char> bytes = ReadBytes(path);
            // The file may change between two reads, so either frame is fine. An empty or failed
            // read matches neither and counts as bad.
            badReads += bytes != written[0] && bytes != written[1] ? 1 : 0;
        }
    });
    std::vector<std::thread> writers;
    for (int i = 0; i < 2; ++i) {
        // `i` is captured by value because the loop moves on while the thread runs. The rest is
        // captured by reference and outlives the threads, which are joined below.
        writers.emplace_back([&, i] {
            for (int n = 0; n < 40; ++n)
                failedWrites += WriteWakeFrame(path, frames[i]) ? 0 : 1;
        });
    }
    for (std::thread& writer : writers)
        writer.join();
    // Lowered only after both writers are done, so the reader watches throughout their work.
    // Joining the reader first would never return, since its loop waits for this flag.
    writing = false;
    reader.join();
    EXPECT_EQ(failedWrites, 0);
    EXPECT_EQ(badReads, 0);
}

TEST(WakeFrameSample, EdgesAreOutsideAndCellCentresGiveTheirValues) {
    WakeFrame f = PatternFrame(16, true, 0);
    const float cell = f.size / 16.0f;
    float height = 0.0f;
    float foam = 0.0f;
    float mask = 0.0f;
    float depth = 0.0f;
    // Both borders count as outside, along with a point beyond them. NaN must be caught as well,
    // since it could not be turned into a cell index.
    for (float x : {f.originX, f.originX + f.size, f.originX - 1.0f, float(NAN)}) {
        SampleWakeFrame(f, x, f.originY + 0.5f * f.size, height, foam, mask, depth);
        EXPECT_EQ(height, 0.0f);
        EXPECT_EQ(foam, 0.0f);
        EXPECT_EQ(mask, 0.0f);
        EXPECT_EQ(depth, 0.0f);
    }
    // Includes the first and last cell on each axis. Their centres lie half a cell inside the
    // border, where there is no neighbour on one side to blend with.
    for (int32_t i : {0, 5, 15}) {
        for (int32_t j : {0, 9, 15}) {
            // Cells are stored row by row, with x running fastest: i = 5, j = 9 is cell 9 * 16 + 5
            // = 149.
            const size_t c = size_t(j) * 16 + size_t(i);
            SampleWakeFrame(f, f.originX + (float(i) + 0.5f) * cell,
                            f.originY + (float(j) + 0.5f) * cell, height, foam, mask, depth);
            EXPECT_NEAR(height, float(f.heights[c]) * f.heightScale / 32767.0f, 1e-4f);
            EXPECT_NEAR(foam, float(f.foam[c]) / 255.0f, 1e-5f);
            EXPECT_NEAR(mask, float(f.hullMask[c]) / 255.0f, 1e-5f);
            EXPECT_NEAR(depth, float(f.hullDepth[c]) * f.depthScale / 255.0f, 1e-4f);
        }
    }
    // Halfway between two cells: their mean.
    SampleWakeFrame(f, f.originX + 6.0f * cell, f.originY + 9.5f * cell, height, foam, mask, depth);
    // Centres lie at half cells, so x = 6 is midway between cells 5 and 6, while y = 9.5 is the
    // centre of row 9. Only two cells contribute.
    EXPECT_NEAR(foam, 0.5f * (f.foam[9 * 16 + 5] + f.foam[9 * 16 + 6]) / 255.0f, 1e-5f);

    // An invalid frame samples as nothing.
    f.foam.pop_back();
    // One foam cell is missing now, so the grids no longer agree with n. The point is well inside
    // the grid, which leaves the frame itself as the reason for the zeros.
    SampleWakeFrame(f, f.originX + 0.5f * f.size, f.originY + 0.5f * f.size, height, foam, mask,
                    depth);
    EXPECT_EQ(height, 0.0f);
    EXPECT_EQ(foam, 0.0f);
}

}  // namespace
}  // namespace df
