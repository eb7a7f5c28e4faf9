/*
 * Checks the boat modifier against small scenes built through the 3ds Max SDK interfaces: hulls,
 * modifiers and ocean nodes from the BoatScene fixture. The tests write parameter blocks or node
 * transforms, call the reading, measuring, collecting or migrating function, and compare the
 * result with worked values. Table-driven tests take one row per run, and the single tests cover
 * sequences such as migrating twice. Parameters hold percentages or centimetres where the settings
 * read back hold wake units and metres, so many expected values are conversions.
 */
#include <cmath>
#include <vector>

#include "ocean/BoatMeasures.h"
#include "ocean/BoatMigration.h"
#include "ocean/OceanBoatNode.h"
#include "ocean/OceanBoats.h"
#include "tests/boats/BoatScene.h"

// The boat modifier's settings, its migration from older scenes, the boats
// of an ocean and what the scene says of a hull.

namespace {

using BoatModifierTest = BoatScene;

// Percentage controls (pct_units on) as the wake reads them.
struct PercentCase {
    const char* name;
    float enginePct, wavePct, bubblesPct, bowFoamPct, sprayPct;
    float enginePower, engineFoam, waveStrength, bubbles, bowFoam, sprayRate;
};

// Found by GoogleTest through argument-dependent lookup, so a failure shows the row's name instead
// of its raw bytes.
void PrintTo(const PercentCase& c, std::ostream* os) {
    *os << c.name;
}

class BoatPercentTest : public BoatScene, public ::testing::WithParamInterface<PercentCase> {};

TEST_P(BoatPercentTest, PercentagesBecomeWakeSettings) {
    const PercentCase& c = GetParam();
    INode* node = NewBoat();
    IParamBlock2* b = FindBoatModifier(node)->pblock;
    b->SetValue(df::kBoatEnginePct, 0, c.enginePct);
    b->SetValue(df::kBoatWavePct, 0, c.wavePct);
    b->SetValue(df::kBoatBubblesPct, 0, c.bubblesPct);
    b->SetValue(df::kBoatBowFoamPct, 0, c.bowFoamPct);
    b->SetValue(df::kBoatSprayPct, 0, c.sprayPct);
    QKBoatSettings s;
    ASSERT_TRUE(ReadBoatModifierSettings(node, 0, s));
    EXPECT_NEAR(s.enginePower, c.enginePower, 0.01f);
    EXPECT_NEAR(s.engineFoam, c.engineFoam, 0.01f);
    // In percentage mode the general foam strength equals the engine foam, not the bow foam.
    EXPECT_NEAR(s.foamStrength, c.engineFoam, 0.01f);
    EXPECT_NEAR(s.waveStrength, c.waveStrength, 1e-5f);
    EXPECT_NEAR(s.bubbles, c.bubbles, 1e-5f);
    EXPECT_NEAR(s.bowFoam, c.bowFoam, 1e-5f);
    EXPECT_NEAR(s.sprayRate, c.sprayRate, 1e-5f);
}

// The rows fix these conversions: engine power is percent / 14 (70 gives 5), wave strength percent
// / 15, bubbles percent / 10, bow foam percent / 5 and spray rate percent x 2 (7.5 gives 15).
// Engine foam is not proportional: 100 percent gives 13.12, but 70 percent gives 5.38 rather than
// 9.18.
INSTANTIATE_TEST_SUITE_P(Table, BoatPercentTest,
                         ::testing::Values(PercentCase{"Defaults", 70, 15, 2, 10, 7.5f, 5.0f, 5.38f,
                                                       1, 0.2f, 2, 15},
                                           PercentCase{"Full", 100, 100, 100, 100, 100, 7.143f,
                                                       13.12f, 6.666667f, 10, 20, 200},
                                           PercentCase{"Off", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BoatModifierTest, AbsoluteValuesOfOlderScenesSplitFoamOnlyWhenAsked) {
    INode* node = NewBoat();
    IParamBlock2* b = FindBoatModifier(node)->pblock;
    b->SetValue(df::kBoatPctUnits, 0, false);
    b->SetValue(df::kBoatFoamSplit, 0, false);
    b->SetValue(df::kBoatFoamStrength, 0, 6.f);
    b->SetValue(df::kBoatBowFoam, 0, 3.f);
    QKBoatSettings s;
    ASSERT_TRUE(ReadBoatModifierSettings(node, 0, s));
    // With the split off, the one foam strength of 6 serves both bow and engine, and the 3 stored
    // as bow foam is not used for the bow.
    EXPECT_FLOAT_EQ(s.bowFoam, 6.f);
    EXPECT_FLOAT_EQ(s.engineFoam, 6.f);
    EXPECT_FLOAT_EQ(s.bubbles, 3.f);
    b->SetValue(df::kBoatFoamSplit, 0, true);
    ASSERT_TRUE(ReadBoatModifierSettings(node, 0, s));
    // With the split on, the bow takes its own 3, and the engine foam becomes 8, a value this test
    // never sets, instead of the shared 6.
    EXPECT_FLOAT_EQ(s.bowFoam, 3.f);
    EXPECT_FLOAT_EQ(s.engineFoam, 8.f);
}

struct SprayCase {
    const char* name;
    float sprayHeightMetres;
    float expected;
};

void PrintTo(const SprayCase& c, std::ostream* os) {
    *os << c.name;
}

class BoatSprayTest : public BoatScene, public ::testing::WithParamInterface<SprayCase> {};

TEST_P(BoatSprayTest, SprayHeightStaysBetweenTenCentimetresAndEightMetres) {
    INode* node = NewBoat();
    // The parameter is in centimetres and the setting in metres, hence the factor of 100: the 20 m
    // row stores 2000 and reads back as the upper limit of 8.
    FindBoatModifier(node)->pblock->SetValue(df::kBoatSprayHeight, 0,
                                             GetParam().sprayHeightMetres * 100.f);
    QKBoatSettings s;
    ASSERT_TRUE(ReadBoatModifierSettings(node, 0, s));
    EXPECT_NEAR(s.sprayHeight, GetParam().expected, 1e-5f);
}

INSTANTIATE_TEST_SUITE_P(Table, BoatSprayTest,
                         ::testing::Values(SprayCase{"Zero", 0.f, 0.1f},
                                           SprayCase{"NewBoat", 1.5f, 1.5f},
                                           SprayCase{"Twenty", 20.f, 8.f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BoatModifierTest, NewModifierStartsInPercentagesWithOneAndAHalfMetreSpray) {
    INode* node = NewBoat();
    IParamBlock2* b = FindBoatModifier(node)->pblock;
    EXPECT_FLOAT_EQ(b->GetFloat(df::kBoatSprayHeight, 0), 150.f);
    // The three flags mark the values as already in the current form, so loading such a modifier
    // again has nothing to convert.
    EXPECT_NE(b->GetInt(df::kBoatPctUnits, 0), 0);
    EXPECT_NE(b->GetInt(df::kBoatEngineV2, 0), 0);
    EXPECT_NE(b->GetInt(df::kBoatFoamSplit, 0), 0);
}

struct LegacyCase {
    const char* name;
    bool pctUnits, engineV2;
    float enginePct, wavePct, bubblesPct, bowFoamPct, sprayPct;
};

void PrintTo(const LegacyCase& c, std::ostream* os) {
    *os << c.name;
}

class BoatLoadTest : public BoatScene, public ::testing::WithParamInterface<LegacyCase> {};

TEST_P(BoatLoadTest, LoadedModifierMigratesOnce) {
    const LegacyCase& c = GetParam();
    // Created with the loading flag set and never put on a node, so the test must delete it itself
    // at the end.
    auto* boat = static_cast<QKBoatMod*>(GetBoatDesc()->Create(TRUE));
    IParamBlock2* b = boat->pblock;
    b->SetValue(df::kBoatPctUnits, 0, c.pctUnits);
    b->SetValue(df::kBoatEngineV2, 0, c.engineV2);
    // The older absolute values are set for every row, but only the row with both flags off may
    // turn them into percentages. No percentage is set, so the other rows start from the defaults.
    b->SetValue(df::kBoatEnginePower, 0, 1.f);
    b->SetValue(df::kBoatWaveStrength, 0, 2.f);
    b->SetValue(df::kBoatFoamStrength, 0, 8.f);
    b->SetValue(df::kBoatFoamSplit, 0, false);
    b->SetValue(df::kBoatSprayRate, 0, 25.f);
    // The second load shows that migration sets its flags: without them the engine's 49 percent
    // would be scaled by 0.7 again, to 34.3.
    for (int load = 0; load < 2; ++load) {
        ILoad iload;
        ASSERT_EQ(boat->Load(&iload), IO_OK);
        // The values are checked only after the post-load callbacks, the step in which a loaded
        // object can finish its conversion.
        iload.RunPostLoadCallbacks();
        EXPECT_NEAR(b->GetFloat(df::kBoatEnginePct, 0), c.enginePct, 1e-4f) << load;
        EXPECT_NEAR(b->GetFloat(df::kBoatWavePct, 0), c.wavePct, 1e-4f) << load;
        EXPECT_NEAR(b->GetFloat(df::kBoatBubblesPct, 0), c.bubblesPct, 1e-4f) << load;
        EXPECT_NEAR(b->GetFloat(df::kBoatBowFoamPct, 0), c.bowFoamPct, 1e-4f) << load;
        EXPECT_NEAR(b->GetFloat(df::kBoatSprayPct, 0), c.sprayPct, 1e-4f) << load;
        EXPECT_NE(b->GetInt(df::kBoatPctUnits, 0), 0);
        EXPECT_NE(b->GetInt(df::kBoatEngineV2, 0), 0);
    }
    boat->DeleteThis();
}

// Absolute: power 1 x 14 = 14, wave 2 x 15 = 30, foam 8 x 5 = 40 for the bow, half that foam, 4 x
// 10 = 40, for the bubbles, and spray 25 / 2 = 12.5. FirstPercentages scales only engine and wave:
// 70 x 0.7 = 49 and 15 x 0.75 = 11.25. Current keeps its values.
INSTANTIATE_TEST_SUITE_P(
    Table, BoatLoadTest,
    ::testing::Values(LegacyCase{"Absolute", false, false, 14.f, 30.f, 40.f, 40.f, 12.5f},
                      LegacyCase{"FirstPercentages", true, false, 49.f, 11.25f, 2.f, 10.f, 7.5f},
                      LegacyCase{"Current", true, true, 70.f, 15.f, 2.f, 10.f, 7.5f}),
    [](const auto& info) { return std::string(info.param.name); });

struct ScaleCase {
    const char* name;
    float lengthCentimetres;
    float scale;
};

void PrintTo(const ScaleCase& c, std::ostream* os) {
    *os << c.name;
}

class BoatScaleTest : public BoatScene, public ::testing::WithParamInterface<ScaleCase> {};

TEST_P(BoatScaleTest, ScaleIsLengthOverThirtyMetresClamped) {
    INode* hull = NewHull(L"Hull", 20.f, GetParam().lengthCentimetres, 50.f);
    EXPECT_NEAR(df::BoatScaleOfLength(MeasureBoatLength(hull, 0)), GetParam().scale, 1e-5f);
}

// Model is 0.5 m long, and 0.5 / 30 = 0.017 is raised to 0.03. Ship is 600 m long, and 600 / 30 =
// 20 is cut to 15.
INSTANTIATE_TEST_SUITE_P(Table, BoatScaleTest,
                         ::testing::Values(ScaleCase{"Reference", 3000.f, 1.f},
                                           ScaleCase{"Model", 50.f, 0.03f},
                                           ScaleCase{"Ship", 60000.f, 15.f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BoatModifierTest, TenMetresASecondOnThirtyMetresIsFroudeHalfWithMoreWash) {
    INode* hull = NewHull(L"Hull", 500.f, 3000.f, 200.f);
    AddBoat(hull);
    // 10 m in one second of the 30 frames of the range.
    hull->SetTransformKeys({{0, Matrix3()}, {30 * 160, TransMatrix(Point3(0.f, 1000.f, 0.f))}});
    BoatSpeedInfo info;
    ASSERT_TRUE(MeasureBoatSpeed(hull, info));
    EXPECT_NEAR(info.length, 30.f, 1e-3f);
    EXPECT_NEAR(info.speed, 10.f, 1e-3f);
    // Froude number is speed / sqrt(g x length): 10 / sqrt(9.81 x 30) = 0.583.
    EXPECT_NEAR(info.froude, 0.583f, 5e-4f);
    EXPECT_NEAR(info.washFactor, 1.03f, 5e-3f);

    // A range of a single frame spans no time, so the speed must come out as zero rather than as a
    // division by zero, and the wash factor as a neutral 1.
    GetCOREInterface()->SetAnimRange(Interval(0, 0));
    ASSERT_TRUE(MeasureBoatSpeed(hull, info));
    EXPECT_EQ(info.speed, 0.f);
    EXPECT_EQ(info.froude, 0.f);
    EXPECT_EQ(info.washFactor, 1.f);

    BoatSpeedInfo preset;
    // Without a node the call fails and the info keeps its preset length of 30 m.
    EXPECT_FALSE(MeasureBoatSpeed(nullptr, preset));
    EXPECT_EQ(preset.length, 30.f);
}

TEST_F(BoatModifierTest, FourBoatsGiveTheFirstThreeInSceneOrder) {
    QKOceanObject* ocean = nullptr;
    INode* oceanNode = NewOceanNode(ocean);
    // Made in an order unlike the scene's, so neither creation nor memory
    // order can pass for scene order.
    INode* d = NewBoat(L"D");
    INode* c = NewBoat(L"C");
    INode* a = NewBoat(L"A");
    INode* b = NewBoat(L"B");
    INode* root = GetCOREInterface()->GetRootNode();
    // Attaching in this order sets the order of the root's children to a, b, c, d, whatever the
    // creation order was.
    for (INode* node : {a, b, c, d}) {
        root->AttachChild(node);
    }
    // A child comes right after its parent.
    a->AttachChild(d);
    std::vector<INode*> boats;
    CollectOceanBoats(oceanNode, ocean->pblock2, 0, boats);
    // The walk is depth first: a, its child d, then b. That fills the three places, so c is
    // dropped.
    EXPECT_EQ(boats, (std::vector<INode*>{a, d, b}));
    EXPECT_EQ(GetOceanBoatNode(oceanNode, 0), a);
}

TEST_F(BoatModifierTest, DisabledPickedBoatIsLeftOut) {
    QKOceanObject* ocean = nullptr;
    INode* oceanNode = NewOceanNode(ocean);
    INode* off = NewBoat(L"Off");
    FindBoatModifier(off)->pblock->SetValue(df::kBoatEnabled, 0, false);
    INode* one = NewBoat(L"One");
    INode* two = NewBoat(L"Two");
    // Picking the boat on the ocean must not override its own disabled setting; the two enabled
    // boats are found although neither is picked.
    ocean->pblock2->SetValue(df::kOceanBoatNode, 0, off);
    std::vector<INode*> boats;
    CollectOceanBoats(oceanNode, ocean->pblock2, 0, boats);
    EXPECT_EQ(boats, (std::vector<INode*>{one, two}));

    // A modifier switched off in the stack counts as disabled too.
    FindBoatModifier(one)->DisableMod();
    // The vector still holds the last result, so this also requires the call to replace the
    // contents, not append to them.
    CollectOceanBoats(oceanNode, ocean->pblock2, 0, boats);
    EXPECT_EQ(boats, (std::vector<INode*>{two}));
}

TEST_F(BoatModifierTest, WakeSettingsTakeTheBoatsValuesAndScale) {
    QKOceanObject* ocean = nullptr;
    NewOceanNode(ocean);
    INode* boat = NewHull(L"Ship", 2000.f, 12000.f, 1500.f);  // 120 m
    AddBoat(boat);
    df::OceanWakeSettings base;
    base.resolution = 256;
    // The resolution has to survive from the base settings, while the hull gives the scale: 120 m
    // / 30 m = 4. The default engine power of 5 reaches the propeller wash times 1.2, and the wave
    // strength of 1 is not multiplied by the scale.
    const df::OceanWakeSettings s = MakeBoatWakeSettings(base, ocean->pblock2, 0, boat);
    EXPECT_EQ(s.resolution, 256);
    EXPECT_FLOAT_EQ(s.boatScale, 4.f);
    EXPECT_NEAR(s.propellerWash, 5.f * 1.2f, 1e-3f);
    EXPECT_NEAR(s.waveStrength, 1.f, 1e-5f);
    EXPECT_NEAR(s.foamGainB, 2.f, 1e-5f);
    EXPECT_NEAR(s.sprayHeight, 1.5f, 1e-5f);
    // With no boat the base scale stays.
    const df::OceanWakeSettings none = MakeBoatWakeSettings(base, ocean->pblock2, 0, nullptr);
    EXPECT_EQ(none.boatScale, base.boatScale);
    EXPECT_EQ(GetOceanBoatScale(FindNodeOfObject(ocean), 0), 4.f);
}

TEST_F(BoatModifierTest, PickedBoatsOfOlderOceansGetModifiersOnce) {
    QKOceanObject* ocean = nullptr;
    INode* oceanNode = NewOceanNode(ocean);
    IParamBlock2* block = ocean->pblock2;
    block->SetValue(df::kOceanWakeStrength, 0, 3.f);
    block->SetValue(df::kOceanFoamStrength, 0, 4.f);
    block->SetValue(df::kOceanPropWash, 0, 2.4f);
    INode* picked = NewHull(L"Picked", 400.f, 1000.f, 300.f);
    INode* marked = NewBoat(L"Marked");
    block->SetValue(df::kOceanBoatNode, 0, picked);
    block->SetValue(df::kOceanBoat2Node, 0, marked);
    // The third pick is the ocean itself, a node that must be cleared from the slot without
    // receiving a modifier.
    block->SetValue(df::kOceanBoat3Node, 0, oceanNode);

    MigrateLegacyOceanBoats(GetCOREInterface()->GetRootNode());
    EXPECT_EQ(block->GetINode(df::kOceanBoatNode, 0), nullptr);
    EXPECT_EQ(block->GetINode(df::kOceanBoat2Node, 0), nullptr);
    EXPECT_EQ(block->GetINode(df::kOceanBoat3Node, 0), nullptr);
    QKBoatMod* made = FindBoatModifier(picked);
    ASSERT_NE(made, nullptr);
    IParamBlock2* b = made->pblock;
    // The ocean's wash of 2.4 is divided by the same 1.2 to give power 2, and 2 x 14 = 28 percent.
    // Wave 3 x 15 = 45; foam 4 gives 4 x 5 = 20 for the bow and, halved, 2 x 10 = 20 for the
    // bubbles.
    EXPECT_FLOAT_EQ(b->GetFloat(df::kBoatEnginePct, 0), 28.f);
    EXPECT_FLOAT_EQ(b->GetFloat(df::kBoatWavePct, 0), 45.f);
    EXPECT_FLOAT_EQ(b->GetFloat(df::kBoatBubblesPct, 0), 20.f);
    EXPECT_FLOAT_EQ(b->GetFloat(df::kBoatBowFoamPct, 0), 20.f);
    QKBoatSettings s;
    ASSERT_TRUE(ReadBoatModifierSettings(picked, 0, s));
    EXPECT_NEAR(s.waveStrength, 3.f, 1e-5f);
    // The ocean node itself never becomes a boat; the marked hull keeps its one.
    EXPECT_EQ(FindBoatModifier(oceanNode), nullptr);
    Object* stack = marked->GetObjectRef();
    ASSERT_EQ(stack->SuperClassID(), GEN_DERIVOB_CLASS_ID);
    EXPECT_EQ(static_cast<IDerivedObject*>(stack)->NumModifiers(), 1);

    // The picks are cleared by now, so a second run must keep the same modifier and not add or
    // replace one.
    MigrateLegacyOceanBoats(GetCOREInterface()->GetRootNode());
    EXPECT_EQ(FindBoatModifier(picked), made);
}

// A node with no object has nothing to carry a modifier, yet its pick is still cleared, so the
// migration does not come back to it.
TEST_F(BoatModifierTest, BoatWithoutObjectKeepsNoMigratedModifier) {
    QKOceanObject* ocean = nullptr;
    NewOceanNode(ocean);
    INode* empty = GetCOREInterface()->CreateObjectNode(nullptr, L"Empty");
    ocean->pblock2->SetValue(df::kOceanBoatNode, 0, empty);
    MigrateLegacyOceanBoats(GetCOREInterface()->GetRootNode());
    EXPECT_EQ(FindBoatModifier(empty), nullptr);
    EXPECT_EQ(ocean->pblock2->GetINode(df::kOceanBoatNode, 0), nullptr);
}

}  // namespace
