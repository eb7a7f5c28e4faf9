/*
 * Pins how the text of a tuning file becomes a MeshTuning record, and how numbers from such a
 * record become pass counts. The file tests write into the fixture's folder and call
 * ReadMeshTuning after each change, so they also fix when the record is updated, reset or kept.
 * The Leveling and TaubinIterations tests fill a record directly and need no file. TicksToFrame, a
 * plain conversion, is checked at the end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "surface/LiquidMeshSmoothing.h"
#include "surface/MeshTuning.h"
#include "tests/surface/PostProcessFixtures.h"

namespace df {
namespace {

using test::MeshTuningFolder;

// Other cases lean on these values: an ignored line must leave its field at the default given
// here, so a changed default also changes expected results below.
void ExpectDefaults(const MeshTuning& t) {
    EXPECT_EQ(t.smoothLambda, 0.5f);
    EXPECT_EQ(t.smoothMu, -0.53f);
    EXPECT_EQ(t.smoothIterScale, 1.0f);
    EXPECT_EQ(t.viscRelaxIters, 369.0f);
    EXPECT_EQ(t.viscRelaxLambda, 0.697f);
    EXPECT_EQ(t.viscRelaxMu, -0.71f);
    EXPECT_EQ(t.meshDespike, 1.0f);
    EXPECT_EQ(t.viscBubbleKeep, 1.0f);
}

TEST_F(MeshTuningFolder, NoFileGivesTheDefaults) {
    ExpectDefaults(ReadMeshTuning());
}

struct TuningLineCase {
    const char* name;
    const char* text;
    // A pointer to member lets one test body check whichever field the line sets.
    float MeshTuning::*field;
    float expected;
};

void PrintTo(const TuningLineCase& c, std::ostream* os) {
    *os << c.name;
}

class MeshTuningLines : public MeshTuningFolder,
                        public ::testing::WithParamInterface<TuningLineCase> {};

TEST_P(MeshTuningLines, StoreTheClampedValue) {
    WriteTuning(GetParam().text);
    // The calls and the member access bind before .*, so this takes the field named by the case
    // from the record just read.
    EXPECT_EQ(ReadMeshTuning().*GetParam().field, GetParam().expected);
}

// Out-of-range numbers are clamped, as -5 to -1, while text that gives no finite number is skipped
// and the default stays; inf does not become a bound. An unknown key does not stop the lines after
// it.
INSTANTIATE_TEST_SUITE_P(
    Lines, MeshTuningLines,
    ::testing::Values(
        TuningLineCase{"BlanksAndCommentAboveTheRange", "  smooth_lambda = 2 ; sharper\n",
                       &MeshTuning::smoothLambda, 1.0f},
        TuningLineCase{"CapitalsAreAnotherKey", "Smooth_Lambda=0.2\n", &MeshTuning::smoothLambda,
                       0.5f},
        TuningLineCase{"NotANumberIsIgnored", "smooth_mu=abc\n", &MeshTuning::smoothMu, -0.53f},
        TuningLineCase{"InfinityIsIgnored", "smooth_mu=inf\n", &MeshTuning::smoothMu, -0.53f},
        TuningLineCase{"BelowTheRange", "smooth_mu=-5\n", &MeshTuning::smoothMu, -1.0f},
        TuningLineCase{"PositiveBackPassClampsToZero", "visc_relax_mu=0.3\n",
                       &MeshTuning::viscRelaxMu, 0.0f},
        TuningLineCase{"IterationsCappedAtAThousand", "visc_relax_iters=5000\r\n",
                       &MeshTuning::viscRelaxIters, 1000.0f},
        TuningLineCase{"LaterLineWins", "mesh_despike=0.2\nmesh_despike=0.4\n",
                       &MeshTuning::meshDespike, 0.4f},
        TuningLineCase{"TrailingTextAfterTheNumber", "smooth_iter_scale=2.5x\n",
                       &MeshTuning::smoothIterScale, 2.5f},
        TuningLineCase{"SolverKeysAreNotMeshKeys", "theta_min=0.5\nvisc_bubble_keep=0.25\n",
                       &MeshTuning::viscBubbleKeep, 0.25f}),
    [](const ::testing::TestParamInfo<TuningLineCase>& info) {
        return std::string(info.param.name);
    });

TEST_F(MeshTuningFolder, RewriteStartsFromTheDefaultsAndDeletingRestoresThem) {
    WriteTuning("smooth_lambda=0.25\nmesh_despike=0\n");
    // This read shows that 0.25 was taken up, so the later 0.5 proves a reset and not a value that
    // never changed.
    EXPECT_EQ(ReadMeshTuning().smoothLambda, 0.25f);
    WriteTuning("mesh_despike=0.5\n");
    const MeshTuning rewritten = ReadMeshTuning();
    EXPECT_EQ(rewritten.smoothLambda, 0.5f);
    EXPECT_EQ(rewritten.meshDespike, 0.5f);
    std::filesystem::remove(TuningFile());
    ExpectDefaults(ReadMeshTuning());
}

// A path that is too long is not treated like a deleted file: the last record stays instead of the
// defaults. The first read must therefore store something other than the default 0.5.
TEST_F(MeshTuningFolder, AnOverlongSettingsFolderKeepsTheStoredRecord) {
    WriteTuning("smooth_lambda=0.25\n");
    ASSERT_EQ(ReadMeshTuning().smoothLambda, 0.25f);
    const std::string longFolder = folder_.Path().string() + "/" + std::string(300, 'a');
    setenv("APPDATA", longFolder.c_str(), 1);
    EXPECT_EQ(ReadMeshTuning().smoothLambda, 0.25f);
    // The environment belongs to the whole process, so the folder is set back for what runs next.
    // The check above is an EXPECT, which lets this line run even when it fails.
    setenv("APPDATA", folder_.Path().c_str(), 1);
}

struct LevelingCase {
    float viscosity;
    float iterations;  // visc_relax_iters
    int passes;
};

void PrintTo(const LevelingCase& c, std::ostream* os) {
    *os << "viscosity " << c.viscosity << ", " << c.iterations << " iterations";
}

class Leveling : public ::testing::TestWithParam<LevelingCase> {};

// The cases fit a share of (viscosity - 0.3) / 0.7, held between 0 and 1, times the iterations and
// rounded to nearest. NaN gives no passes.
TEST_P(Leveling, PassesFollowTheViscosityAboveThreeTenths) {
    MeshTuning tuning;
    tuning.viscRelaxIters = GetParam().iterations;
    EXPECT_EQ(LevelingPasses(GetParam().viscosity, tuning), GetParam().passes);
}

INSTANTIATE_TEST_SUITE_P(
    Viscosities, Leveling,
    ::testing::Values(LevelingCase{0.0f, 369.0f, 0}, LevelingCase{0.3f, 369.0f, 0},
                      LevelingCase{0.44f, 369.0f, 74},  // 0.2 x 369 = 73.8
                      LevelingCase{1.0f, 369.0f, 369}, LevelingCase{4.0f, 369.0f, 369},
                      LevelingCase{1.0f, 1000.0f, 1000}, LevelingCase{NAN, 369.0f, 0}),
    [](const ::testing::TestParamInfo<LevelingCase>& info) {
        const LevelingCase& c = info.param;
        // Casting NaN to int is undefined, so that case gets a fixed name. The iterations are part
        // of the other names because viscosity 1 occurs with both 369 and 1000, and test names
        // must differ.
        if (std::isnan(c.viscosity)) {
            return std::string("NotANumber");
        }
        return "Viscosity" + std::to_string(int(c.viscosity * 100.0f)) + "PercentOf" +
               std::to_string(int(c.iterations));
    });

// Levels above 3 give the same 12 iterations as level 3, and negative ones count as 0.
TEST(TaubinIterations, FollowTheLevelAndTheScale) {
    MeshTuning tuning;
    const int expected[] = {0, 2, 6, 12, 12};
    for (int level = 0; level < 5; ++level) {
        EXPECT_EQ(TaubinIterations(level, tuning), expected[level]) << "level " << level;
    }
    EXPECT_EQ(TaubinIterations(-3, tuning), 0);
    tuning.smoothIterScale = 0.2f;
    EXPECT_EQ(TaubinIterations(1, tuning), 0);  // lroundf(0.4)
    EXPECT_EQ(TaubinIterations(2, tuning), 1);  // lroundf(1.2)
}

// Plain integer division would turn -1 / 160 into 0; the result must be -1, so ticks before zero
// do not fall into frame 0. A frame length of zero or less gives 0 instead of a division.
TEST(TicksToFrame, RoundsDownWithinAFrame) {
    EXPECT_EQ(TicksToFrame(480, 160), 3);
    EXPECT_EQ(TicksToFrame(479, 160), 2);
    EXPECT_EQ(TicksToFrame(-1, 160), -1);
    EXPECT_EQ(TicksToFrame(-160, 160), -1);
    EXPECT_EQ(TicksToFrame(100, 0), 0);
    EXPECT_EQ(TicksToFrame(100, -5), 0);
}

}  // namespace
}  // namespace df
