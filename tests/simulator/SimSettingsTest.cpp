/*
 * Checks how a simulator's parameter block turns into solver settings, and how its speed
 * percentage turns into a speed factor and a motion blur scale. The parameterised test covers
 * results that depend on several inputs at once: substeps, frame rate, sleep and turbulence. The
 * two plain tests cover the other settings and call the factor functions directly. Each test makes
 * its own simulator node, stores values in its block and then reads, so a value stored after a
 * read shows only in the next read. A linked ocean node overrides the stored speed in both paths.
 */
#include <gtest/gtest.h>

#include <functional>

#include "simulator/SimSettings.h"
#include "tests/simulator/SimulatorFixture.h"

namespace {

// One row of the mapping table: the stored values and the ocean link are the input, and the
// members from substeps on are the expected settings.
struct SettingsCase {
    // Also becomes the suffix of the generated test's name, so it must be unique in the table and
    // hold only ASCII letters, digits and underscores.
    const char* name;
    // Parameter values stored before the mapping runs (stored as a scene
    // file would, so values outside the spinner ranges reach the mapping).
    std::vector<std::pair<ParamID, float>> values;
    bool oceanLinked;
    int substeps;
    float frameRate;
    float settleThreshold;
    float restDamping;
    int sleepSteps;
    float turbulenceStrength;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SettingsCase; without it a failure would print the row's raw bytes.
void PrintTo(const SettingsCase& c, std::ostream* os) {
    *os << c.name;
}

class SettingsMapping : public SimulatorTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(SettingsMapping, SubstepsSpeedSleepAndOcean) {
    const SettingsCase& c = GetParam();
    INode* node = NewSimulatorNode();
    IParamBlock2* block = BlockOf(node);
    // Nonzero, so the 0 expected with an ocean can only come from the mapping. It is stored before
    // the row's own values, which could therefore replace it.
    block->SetValue(kSimTurbulenceStrength, 0, 7.f);
    for (auto [id, value] : c.values)
        ForceValue(block, id, value);
    if (c.oceanLinked)
        block->SetValue(kSimOceanNode, 0, NewOceanNode());
    df::SolverSettings s = ReadSimSettings(block, 0);
    EXPECT_EQ(s.substeps, c.substeps);
    EXPECT_FLOAT_EQ(s.frameRate, c.frameRate);
    EXPECT_NEAR(s.settleThreshold, c.settleThreshold, 1e-6f);
    EXPECT_NEAR(s.restDamping, c.restDamping, 1e-6f);
    EXPECT_EQ(s.sleepSteps, c.sleepSteps);
    EXPECT_FLOAT_EQ(s.turbulenceStrength, c.turbulenceStrength);
}

// Speed is limited to a factor of 0.1 to 2 and divides the 30 fps base: 150 % gives 30 / 1.5 = 20,
// and 5 % gives 30 / 0.1 = 300. Only a factor above 1 multiplies the substeps: level 10 gives 20,
// so 150 % makes 30, while level 5 stays at 13 at half speed. Levels outside 1 to 10 give the
// counts of the nearest end, 8 or 20. A sleep strength of 0.0005 switches all three sleep values
// to 0, and one above 1 acts as 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsMapping,
    ::testing::Values(
        SettingsCase{"defaults", {}, false, 10, 30.f, 0.11f, 0.5f, 13, 7.f},
        SettingsCase{"level_0_gives_8", {{kSimSubsteps, 0}}, false, 8, 30.f, 0.11f, 0.5f, 13, 7.f},
        SettingsCase{
            "level_11_gives_20", {{kSimSubsteps, 11}}, false, 20, 30.f, 0.11f, 0.5f, 13, 7.f},
        SettingsCase{"speed_200_doubles_level_10",
                     {{kSimSubsteps, 10}, {kSimSpeedPercent, 200}},
                     false,
                     40,
                     15.f,
                     0.11f,
                     0.5f,
                     13,
                     7.f},
        SettingsCase{"speed_150_level_10",
                     {{kSimSubsteps, 10}, {kSimSpeedPercent, 150}},
                     false,
                     30,
                     20.f,
                     0.11f,
                     0.5f,
                     13,
                     7.f},
        SettingsCase{"slow_speed_keeps_the_count",
                     {{kSimSubsteps, 5}, {kSimSpeedPercent, 50}},
                     false,
                     13,
                     60.f,
                     0.11f,
                     0.5f,
                     13,
                     7.f},
        SettingsCase{"speed_5_clamps_to_a_tenth",
                     {{kSimSpeedPercent, 5}},
                     false,
                     10,
                     300.f,
                     0.11f,
                     0.5f,
                     13,
                     7.f},
        SettingsCase{"speed_300_clamps_to_double",
                     {{kSimSubsteps, 1}, {kSimSpeedPercent, 300}},
                     false,
                     16,
                     15.f,
                     0.11f,
                     0.5f,
                     13,
                     7.f},
        SettingsCase{"barely_sleeping_is_off",
                     {{kSimSleepStrength, 0.0005f}},
                     false,
                     10,
                     30.f,
                     0.f,
                     0.f,
                     0,
                     7.f},
        SettingsCase{"full_sleep", {{kSimSleepStrength, 1.f}}, false, 10, 30.f, 0.2f, 0.9f, 4, 7.f},
        SettingsCase{"sleep_above_one_clamps",
                     {{kSimSleepStrength, 3.f}},
                     false,
                     10,
                     30.f,
                     0.2f,
                     0.9f,
                     4,
                     7.f},
        SettingsCase{"ocean_ignores_speed_and_turbulence",
                     {{kSimSubsteps, 10}, {kSimSpeedPercent, 200}},
                     true,
                     20,
                     30.f,
                     0.11f,
                     0.5f,
                     13,
                     0.f}),
    [](const ::testing::TestParamInfo<SettingsCase>& info) { return info.param.name; });

TEST_F(SimulatorTest, SettingsTakeEveryOtherFieldFromTheBlock) {
    INode* node = NewSimulatorNode();
    IParamBlock2* b = BlockOf(node);
    b->SetValue(kSimSizeX, 0, 120.f);
    b->SetValue(kSimSizeY, 0, 80.f);
    b->SetValue(kSimSizeZ, 0, 60.f);
    b->SetValue(kSimCellSize, 0, 2.5f);
    b->SetValue(kSimGravity, 0, 3.7f);
    b->SetValue(kSimFlip, 0, 0.5f);
    b->SetValue(kSimViscosity, 0, 0.25f);
    b->SetValue(kSimSurfaceTension, 0, 4.f);
    b->SetValue(kSimPressureIters, 0, 40);
    b->SetValue(kSimClosedX, 0, false);
    b->SetValue(kSimClosedTop, 0, true);
    b->SetValue(kSimWhitewater, 0, false);
    b->SetValue(kSimWhitewaterRate, 0, 6.f);
    b->SetValue(kSimWhitewaterLife, 0, 3.f);
    b->SetValue(kSimUseCuda, 0, false);
    b->SetValue(kSimStillLeveling, 0, 2.f);
    b->SetValue(kSimFilmThicknessBias, 0, 0.4f);
    b->SetValue(kSimSettleThreshold, 0, 1.9f);
    b->SetValue(kSimDropletAdhesion, 0, 1.25f);
    b->SetValue(kSimWallStick, 0, 2.f);
    b->SetValue(kSimBorderSmooth, 0, 0.3f);
    b->SetValue(kSimPressureSolver, 0, 0);
    b->SetValue(kSimMixPercent, 0, 40.f);
    b->SetValue(kSimTurbulenceSize, 0, 9.f);
    b->SetValue(kSimTurbulenceRate, 0, 2.f);
    // Animated values are read at the asked time.
    AnimateOn();
    // With animation on this sets a key at tick 4800 instead of a constant; the values stored
    // above stay the same at every time.
    b->SetValue(kSimTurbulenceStrength, 4800, 20.f);
    AnimateOff();
    // Tick 2400 lies halfway to the key, so turbulence must read 10, half of the key's 20; a read
    // at the key's own time would give 20.
    df::SolverSettings s = ReadSimSettings(b, 2400);
    EXPECT_EQ(s.sizeX, 120.f);
    EXPECT_EQ(s.sizeY, 80.f);
    EXPECT_EQ(s.sizeZ, 60.f);
    EXPECT_EQ(s.cellSize, 2.5f);
    EXPECT_FLOAT_EQ(s.gravity, 3.7f);
    EXPECT_EQ(s.gravityDir.z, -1.f);
    EXPECT_FLOAT_EQ(s.unitScale, 0.01f);
    // The stored flip of 0.5 does not come through; the solver is expected to get 0.95.
    EXPECT_FLOAT_EQ(s.flipRatio, 0.95f);
    EXPECT_FLOAT_EQ(s.viscosity, 0.25f);
    EXPECT_FLOAT_EQ(s.surfaceTension, 4.f);
    EXPECT_EQ(s.pressureIters, 40);
    EXPECT_FALSE(s.closedX);
    EXPECT_TRUE(s.closedY);
    EXPECT_TRUE(s.closedBottom);
    EXPECT_TRUE(s.closedTop);
    EXPECT_FALSE(s.whitewaterOn);
    EXPECT_FLOAT_EQ(s.whitewaterRate, 6.f);
    EXPECT_FLOAT_EQ(s.whitewaterLife, 3.f);
    EXPECT_FALSE(s.useGpu);
    EXPECT_FLOAT_EQ(s.stillLeveling, 2.f);
    EXPECT_FLOAT_EQ(s.filmThicknessBias, 0.4f);
    // The stored threshold of 1.9 has no effect here: the result is the 0.11 that the sleep
    // mapping gives for the default strength.
    EXPECT_FLOAT_EQ(s.settleThreshold, 0.11f);
    EXPECT_FLOAT_EQ(s.dropletAdhesion, 1.25f);
    EXPECT_FLOAT_EQ(s.wallStick, 2.f);
    EXPECT_FLOAT_EQ(s.borderSmooth, 0.3f);
    // Stored as 0, yet expected as 1.
    EXPECT_EQ(s.pressureSolver, 1);
    EXPECT_TRUE(s.colourWeights);
    // The percentage becomes a fraction: 40 / 100 = 0.4.
    EXPECT_FLOAT_EQ(s.colourMix, 0.4f);
    EXPECT_FLOAT_EQ(s.turbulenceStrength, 10.f);
    EXPECT_FLOAT_EQ(s.turbulenceSize, 9.f);
    EXPECT_FLOAT_EQ(s.turbulenceRate, 2.f);
    // The scale is metres per system unit and comes from the application's unit setup, not from
    // the block, so the same block now gives 1 instead of 0.01.
    SetSystemUnitInfo(UNITS_METERS, 1.f);
    EXPECT_FLOAT_EQ(ReadSimSettings(b, 0).unitScale, 1.f);
}

TEST_F(SimulatorTest, SpeedAndMotionBlurFactors) {
    INode* node = NewSimulatorNode();
    IParamBlock2* b = BlockOf(node);
    // Without a block both functions fall back to the neutral factor 1.
    EXPECT_FLOAT_EQ(SimSpeedFactor(nullptr, 0), 1.f);
    EXPECT_FLOAT_EQ(MotionBlurScale(nullptr, 0), 1.f);
    // A scale other than 1 shows that the blur is the product of this value and the speed factor.
    b->SetValue(kSimMotionBlurScale, 0, 2.f);
    // The last two rows lie outside the limits: 5 % is raised to 0.1 and 300 % is cut to 2, which
    // makes the blur scale 0.2 and 4.
    struct Case {
        float percent;
        float factor;
    } cases[] = {{100.f, 1.f}, {50.f, 0.5f}, {5.f, 0.1f}, {300.f, 2.f}};
    for (const Case& c : cases) {
        ForceValue(b, kSimSpeedPercent, c.percent);
        EXPECT_FLOAT_EQ(SimSpeedFactor(b, 0), c.factor) << c.percent;
        EXPECT_FLOAT_EQ(MotionBlurScale(b, 0), 2.f * c.factor) << c.percent;
    }
    // The loop leaves the speed at 300 %, so a factor of 1 here proves that the ocean link
    // overrides it; the blur falls back to its own scale of 2.
    b->SetValue(kSimOceanNode, 0, NewOceanNode());
    EXPECT_FLOAT_EQ(SimSpeedFactor(b, 0), 1.f);
    EXPECT_FLOAT_EQ(MotionBlurScale(b, 0), 2.f);
}

}  // namespace
