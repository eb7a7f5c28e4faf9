/*
 * Feeds hand-made water heights per frame to SolveBuoyancyMotion and compares the offset, pitch
 * and roll it returns, without a scene or controllers. The roll tests recompute the filter
 * independently, while the others use still water, a sudden step and a single frame, whose results
 * can be worked out by hand. The last tests cover meshes the hull analysis must refuse and water
 * sampling without waves.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ocean/BuoyancyModel.h"

// The bake's numbers apart from the scene: the springs of bow and stern and
// the smoothing of the roll.

namespace {

// Equal bow, stern and mean heights give no pitch; roll and boatZ keep their defaults until a test
// sets them.
std::vector<df::BuoyancyTarget> StillFrames(size_t count, float height) {
    std::vector<df::BuoyancyTarget> frames(count);
    for (df::BuoyancyTarget& f : frames)
        f.bow = f.stern = f.mean = height;
    return frames;
}

struct RollCase {
    const char* name;
    float boatScale;
    float smoothing;
    size_t frames;
    float alpha;  // 0: the rolls stay as they are
};

void PrintTo(const RollCase& c, std::ostream* os) {
    *os << c.name;
}

class RollSmoothingTest : public ::testing::TestWithParam<RollCase> {};

TEST_P(RollSmoothingTest, RollIsSmoothedForwardAndBackward) {
    const RollCase& c = GetParam();
    std::vector<df::BuoyancyTarget> frames = StillFrames(c.frames, 0.f);
    // Roll steps from 0 to 1 after the first frame, so the smoothing shows at the start of the
    // sequence.
    for (size_t i = 1; i < frames.size(); ++i)
        frames[i].roll = 1.f;
    df::BuoyancyMotionParams params;
    params.boatScale = c.boatScale;
    params.smoothing = c.smoothing;
    const df::BuoyancyMotion motion = df::SolveBuoyancyMotion(params, frames);
    std::vector<float> expected(c.frames);
    for (size_t i = 0; i < c.frames; ++i)
        expected[i] = frames[i].roll;
    // The forward pass starts from the first roll: with alpha 0.15 it gives 0, 0.15, 0.2775 and so
    // on. The backward pass starts from the last forward value and filters towards frame 0, which
    // offsets the delay of the first pass.
    if (c.alpha > 0.f) {
        std::vector<float> forward(expected);
        for (size_t i = 1; i < c.frames; ++i)
            forward[i] = forward[i - 1] + (expected[i] - forward[i - 1]) * c.alpha;
        expected.back() = forward.back();
        for (size_t i = c.frames - 1; i-- > 0;)
            expected[i] = expected[i + 1] + (forward[i] - expected[i + 1]) * c.alpha;
    }
    ASSERT_EQ(motion.roll.size(), c.frames);
    for (size_t i = 0; i < c.frames; ++i)
        EXPECT_NEAR(motion.roll[i], expected[i], 1e-5f) << i;
}

// At scale 1 alpha is 1 - 0.85 = 0.15. At scale 4 the kept share is 0.85^0.5 = 0.922, so alpha
// falls to about 0.078 and the larger ship rolls more slowly. Smoothing of 0.001 or a sequence of
// two frames leaves the rolls untouched.
INSTANTIATE_TEST_SUITE_P(Table, RollSmoothingTest,
                         ::testing::Values(RollCase{"Yacht30m", 1.f, 0.85f, 6, 0.15f},
                                           RollCase{"Ship120m", 4.f, 0.85f, 6,
                                                    1.f - std::sqrt(0.85f)},
                                           RollCase{"NoSmoothing", 1.f, 0.f, 6, 0.f},
                                           RollCase{"BarelySmoothed", 1.f, 0.001f, 6, 0.f},
                                           RollCase{"TwoFrames", 1.f, 0.85f, 2, 0.f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BuoyancyMotionTest, StillWaterHoldsTheBoatAtItsTarget) {
    std::vector<df::BuoyancyTarget> frames = StillFrames(20, -7.f);
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i].boatZ = float(i);
    const df::BuoyancyMotion motion = df::SolveBuoyancyMotion({}, frames);
    for (size_t i = 0; i < frames.size(); ++i) {
        // The offset is relative to the boat's own height: at frame 3 the boat is at 3 and the
        // target at -7, so the offset is -10.
        EXPECT_NEAR(motion.offset[i], -7.f - float(i), 1e-4f) << i;
        EXPECT_EQ(motion.pitch[i], 0.f) << i;
    }
}

TEST(BuoyancyMotionTest, RisingWaterLiftsTheBoatWithALag) {
    std::vector<df::BuoyancyTarget> frames = StillFrames(60, 0.f);
    for (size_t i = 10; i < frames.size(); ++i)
        frames[i].bow = frames[i].stern = frames[i].mean = 50.f;
    df::BuoyancyMotionParams params;
    params.smoothing = 0.85f;
    const df::BuoyancyMotion motion = df::SolveBuoyancyMotion(params, frames);
    // The water jumps at frame 10. Frame 9 must be exactly 0, so the heave may not look ahead as
    // the roll filter does, and frame 10 covers just part of the 50.
    EXPECT_EQ(motion.offset[9], 0.f);
    EXPECT_GT(motion.offset[10], 0.f);
    EXPECT_LT(motion.offset[10], 50.f);
    EXPECT_NEAR(motion.offset.back(), 50.f, 5.f);
}

TEST(BuoyancyMotionTest, OneFrameTakesTheFirstFramesValues) {
    std::vector<df::BuoyancyTarget> frames(1);
    frames[0].bow = 3.f;
    frames[0].stern = 1.f;
    frames[0].mean = 2.f;
    frames[0].roll = 0.25f;
    frames[0].boatZ = 0.5f;
    df::BuoyancyMotionParams params;
    params.armY = 1.f;
    const df::BuoyancyMotion motion = df::SolveBuoyancyMotion(params, frames);
    ASSERT_EQ(motion.offset.size(), 1u);
    // With one frame there is no motion to simulate: the offset is 2 - 0.5 = 1.5. Pitch is the
    // bow-stern difference, 3 - 1 = 2, over twice armY, also 2, which makes 45 degrees.
    EXPECT_FLOAT_EQ(motion.offset[0], 1.5f);
    EXPECT_FLOAT_EQ(motion.pitch[0], std::atan2(2.f, 2.f));
    EXPECT_FLOAT_EQ(motion.roll[0], 0.25f);
}

TEST(HullAnalysisTest, RefusesMeshesItCannotMeasure) {
    df::HullFloat hull;
    const std::vector<df::Vec3> corners{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // In order: no vertices, no indices, index 7 with just three vertices, and three points on one
    // vertical line, which enclose no area.
    EXPECT_FALSE(df::AnalyzeHullMesh({}, {0, 1, 2}, 0.01f, hull));
    EXPECT_FALSE(df::AnalyzeHullMesh(corners, {}, 0.01f, hull));
    EXPECT_FALSE(df::AnalyzeHullMesh(corners, {0, 1, 7}, 0.01f, hull));
    EXPECT_FALSE(df::AnalyzeHullMesh({{0, 0, 0}, {0, 0, 1}, {0, 0, 2}}, {0, 1, 2}, 0.01f, hull));
}

TEST(HullAnalysisTest, FlatOceanGivesLevelHeights) {
    df::OceanSpectrum flat;
    // The default spectrum has no waves, so the heights must be exactly 0 even though the last
    // three arguments are not zero.
    const df::BoatWaterHeights h = df::SampleBoatWaterHeights(
        flat, 0.01f, df::MakeBoatFootprint(200.f, 500.f), 30.f, -40.f, 0.7f);
    EXPECT_EQ(h.bow, 0.f);
    EXPECT_EQ(h.stern, 0.f);
    EXPECT_EQ(h.port, 0.f);
    EXPECT_EQ(h.starboard, 0.f);
}

}  // namespace
