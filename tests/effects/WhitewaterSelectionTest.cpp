// Which whitewater records are kept and how big they are: the hash draws that
// make the choice stable from frame to frame, the per-type amounts, the
// viewport percentage, the liquid filter, the size variation and the life
// conversion of values read from a file.

#include <gtest/gtest.h>

#include <string>

#include <climits>
#include <cmath>
#include <limits>
#include <ostream>

#include "effects/WhitewaterSelection.h"

namespace {

// Checks the selection functions on single records, without a scene or a cache. Draws are hashed
// from a record's life and type, so a particle keeps its answer from frame to frame while its
// position and age change. The amount and viewport tests compare such a draw with a fraction, and
// the size tests turn the variation draw into a radius. Most expected numbers can be followed by
// hand from the draws listed in the first suite.
df::WhitewaterParticle Record(float life, uint8_t type, uint8_t liquid = 0) {
    df::WhitewaterParticle w;
    w.life = life;
    w.type = type;
    w.liquidId = liquid;
    return w;
}

// The three draws are independent 16-bit values, 0 to 65535, taken from the same record.
struct DrawCase {
    const char* name;
    float life;
    uint8_t type;
    uint32_t amount, viewport, variation;
};

void PrintTo(const DrawCase& c, std::ostream* os) {
    *os << c.name;
}

class WhitewaterDraws : public ::testing::TestWithParam<DrawCase> {};

// Values of MurmurHash3's finaliser over the documented seeds, computed
// independently; a change here changes which particles every scene shows.
TEST_P(WhitewaterDraws, MatchTheFinaliserOfTheDocumentedSeeds) {
    const DrawCase& c = GetParam();
    const df::WhitewaterParticle w = Record(c.life, c.type);
    EXPECT_EQ(df::WhitewaterAmountDraw(w), c.amount);
    EXPECT_EQ(df::WhitewaterViewportDraw(w), c.viewport);
    EXPECT_EQ(df::WhitewaterVariationDraw(w), c.variation);
    // Maps 0 to -1 and 65535 to +1. A draw of 45494 becomes about 0.388, and 28285 about -0.137.
    EXPECT_FLOAT_EQ(df::WhitewaterVariation(w), c.variation / 32767.5f - 1.0f);
}

INSTANTIATE_TEST_SUITE_P(Records, WhitewaterDraws,
                         ::testing::Values(DrawCase{"life_1_spray", 1.0f, 0, 42140, 48792, 45494},
                                           DrawCase{"life_0_75_bubble", 0.75f, 2, 61843, 914,
                                                    28285},
                                           // An unknown type byte draws as spray.
                                           DrawCase{"life_1_type_7", 1.0f, 7, 42140, 48792, 45494}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WhitewaterKeep, AmountsKeepAllNoneOrAStableHalf) {
    df::WhitewaterDisplaySettings s;
    int kept = 0;
    for (int i = 1; i <= 4000; ++i) {
        // Only the life differs from one record to the next, which is enough to give each its own
        // draw.
        const df::WhitewaterParticle w = Record(0.5f + i * 1e-4f, 1);
        // The largest draw over 65536 is still below 1, so a full amount keeps each record; at 0
        // no draw can be below the amount.
        s.amount[1] = 1.0f;
        EXPECT_TRUE(df::KeepWhitewaterParticle(w, s));
        s.amount[1] = 0.0f;
        EXPECT_FALSE(df::KeepWhitewaterParticle(w, s));
        s.amount[1] = 0.5f;
        const bool half = df::KeepWhitewaterParticle(w, s);
        kept += half;
        // The same life keeps the same answer, whatever else the record holds.
        df::WhitewaterParticle later = w;
        later.age = 3.0f;
        later.position = {5, 6, 7};
        EXPECT_EQ(df::KeepWhitewaterParticle(later, s), half);
        // The comparison is strict: a draw exactly equal to the amount is dropped.
        EXPECT_EQ(half, 0.5f > df::WhitewaterAmountDraw(w) / 65536.0f);
    }
    // For 4000 even draws the standard deviation is about 32, so a margin of 200 fails only when
    // the hash is clearly uneven.
    EXPECT_NEAR(kept, 2000, 200);
}

// A liquidIndex of -1 accepts all liquids, and 0 or more accepts only that id. With -2 nothing
// matches, since ids are unsigned bytes.
struct KeepCase {
    const char* name;
    uint8_t type;
    uint8_t liquid;
    int32_t liquidIndex;
    bool sprayOn, foamOn, bubblesOn;
    bool kept;
};

void PrintTo(const KeepCase& c, std::ostream* os) {
    *os << c.name;
}

class WhitewaterKeepRules : public ::testing::TestWithParam<KeepCase> {};

// The amounts stay at their defaults, so only the enables and the liquid index can change the
// answer.
TEST_P(WhitewaterKeepRules, TypeAndLiquidDecide) {
    const KeepCase& c = GetParam();
    df::WhitewaterDisplaySettings s;
    s.enable[0] = c.sprayOn, s.enable[1] = c.foamOn, s.enable[2] = c.bubblesOn;
    s.liquidIndex = c.liquidIndex;
    EXPECT_EQ(df::KeepWhitewaterParticle(Record(1.0f, c.type, c.liquid), s), c.kept);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, WhitewaterKeepRules,
    ::testing::Values(KeepCase{"every_liquid", 1, 3, -1, true, true, true, true},
                      KeepCase{"its_liquid", 1, 3, 3, true, true, true, true},
                      KeepCase{"another_liquid", 1, 2, 3, true, true, true, false},
                      KeepCase{"foreign_source", 1, 0, -2, true, true, true, false},
                      KeepCase{"foam_off", 1, 0, -1, true, false, true, false},
                      KeepCase{"type_7_spray_on", 7, 0, -1, true, false, false, true},
                      KeepCase{"type_7_spray_off", 7, 0, -1, false, true, true, false},
                      KeepCase{"bubble_off", 2, 0, -1, true, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A record with no place to be drawn at is never kept, whatever the
// settings; a record anywhere a scene can be is.
TEST(WhitewaterKeep, OnlyRecordsAtUsablePositions) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The default settings have to keep all three types, so a refusal below can come only from the
    // position.
    const df::WhitewaterDisplaySettings everything;
    const struct {
        df::Vec3 position;
        bool kept;
    } cases[] = {{{nan, 0, 0}, false},    {{0, inf, 0}, false},   {{0, 0, -3.4e38f}, false},
                 {{2.0e9f, 0, 0}, false}, {{1.0e9f, 0, 0}, true}, {{1e-40f, 0, -0.0f}, true}};
    // The bound lies between 1e9, which is kept, and 2e9, which is not, so being finite is not
    // enough. Denormal values and negative zero are ordinary positions.
    for (const auto& c : cases) {
        for (uint8_t type = 0; type < 3; ++type) {
            df::WhitewaterParticle record = Record(1.0f, type);
            record.position = c.position;
            EXPECT_EQ(df::KeepWhitewaterParticle(record, everything), c.kept)
                << c.position.x << " " << c.position.y << " " << c.position.z;
        }
    }
}

TEST(WhitewaterViewport, PercentageThinsByTheViewportDraw) {
    const df::WhitewaterParticle w = Record(1.0f, 0);  // viewport draw 48792
    // About 0.7445, and exact in a float because the divisor is a power of two. That lets the
    // equal case below be tested without rounding.
    const float draw = 48792 / 65536.0f;
    // Percentages are fractions here. Values outside 0 to 1 act as the nearest end: -1 shows
    // nothing and 7 shows everything.
    EXPECT_FALSE(df::PassesWhitewaterViewport(w, 0.0f));
    EXPECT_FALSE(df::PassesWhitewaterViewport(w, -1.0f));
    EXPECT_FALSE(df::PassesWhitewaterViewport(w, draw));
    EXPECT_TRUE(df::PassesWhitewaterViewport(w, draw + 1e-4f));
    EXPECT_TRUE(df::PassesWhitewaterViewport(w, 1.0f));
    EXPECT_TRUE(df::PassesWhitewaterViewport(w, 7.0f));
}

TEST(WhitewaterSize, VariationSpreadsRadiiWithinTheDocumentedBounds) {
    df::WhitewaterDisplaySettings s;
    s.size[0] = 2.0f;
    s.var[0] = 0.0f;
    // The radius is half the size, and with no variation the draw of 0.9 has no effect.
    EXPECT_FLOAT_EQ(df::WhitewaterRadius(s, 0, 0.9f), 1.0f);
    s.var[0] = 0.95f;
    // The factor is 1 + 0.95 x -1 = 0.05 on a radius of 1; the opposite draw gives 1.95.
    EXPECT_FLOAT_EQ(df::WhitewaterRadius(s, 0, -1.0f), 0.05f);
    EXPECT_FLOAT_EQ(df::WhitewaterRadius(s, 0, 1.0f), 1.95f);
    // Variations above 95 % act as 95 %; factors stay above 0.05.
    s.var[0] = 3.0f;
    EXPECT_FLOAT_EQ(df::WhitewaterSizeFactor(-1.0f, s.var[0]), 0.05f);
    // This line shows the cap: 2 x 1.95 = 3.9, where an uncapped variation of 3 would give 2 x 4 =
    // 8.
    EXPECT_FLOAT_EQ(df::WhitewaterParticleSize(s, 0, 1.0f), 3.9f);
    // Never a radius below 0.005.
    s.size[0] = 0.001f;
    // Half of 0.001 is 0.0005, which is raised to the floor. The draw of 0 keeps the variation out
    // of it.
    EXPECT_FLOAT_EQ(df::WhitewaterRadius(s, 0, 0.0f), 0.005f);
}

// Lives come from a file and can hold any float, including ones whose tick count does not fit an
// int.
struct LifeCase {
    const char* name;
    float life;
    int32_t ticks;
};

void PrintTo(const LifeCase& c, std::ostream* os) {
    *os << c.name;
}

class WhitewaterLife : public ::testing::TestWithParam<LifeCase> {};

// 30 frames per second at 160 ticks a frame: 4800 ticks per second.
TEST_P(WhitewaterLife, FileValuesConvertWithinAnInt) {
    // Converting an out-of-range or NaN float to int is undefined in C++, so the function has to
    // settle those cases first: NaN gives 0 and the rest stop at INT_MIN or INT_MAX.
    EXPECT_EQ(df::WhitewaterLifeTicks(GetParam().life, 30, 160), GetParam().ticks);
}

// Fractions of a tick are cut off: 0.0001 s is 0.48 ticks and gives 0. Negative lives keep their
// sign, so -1.5 s gives -7200.
INSTANTIATE_TEST_SUITE_P(
    Values, WhitewaterLife,
    ::testing::Values(LifeCase{"two_seconds", 2.0f, 9600}, LifeCase{"truncated", 0.0001f, 0},
                      LifeCase{"negative", -1.5f, -7200},
                      LifeCase{"not_a_number", std::numeric_limits<float>::quiet_NaN(), 0},
                      LifeCase{"huge", 1e30f, INT_MAX}, LifeCase{"huge_negative", -1e30f, INT_MIN},
                      LifeCase{"infinite", std::numeric_limits<float>::infinity(), INT_MAX}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
