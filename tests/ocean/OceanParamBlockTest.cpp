/*
 * Reads spectrum and simulation parameters back from a 3ds Max parameter block and node. A
 * descriptor, a block description and a small object class, set up as globals before the tests
 * run, let the scene hold an ocean node; the tests set values in its block and call
 * GetOceanSpectrumParams or GetOceanSimulationParams. The fixture sets the system unit to
 * centimetres, because migrated values are scene units and change meaning with it.
 */
#include <gtest/gtest.h>

#include "ocean/OceanParamBlock.h"
#include "ocean/OceanParamIds.h"

// Reading spectrum parameters from an ocean's parameter block, against a
// stand-in ocean class that carries the block's spectrum parameters with
// their defaults.

namespace {

// Reports the ocean's class id and geometry superclass, so a node made from it can pass for an
// ocean.
class TestOceanDesc : public ClassDesc2 {
public:
    int IsPublic() override { return FALSE; }
    void* Create(BOOL) override;
    const MCHAR* ClassName() override { return L"QK_Ocean"; }
    const MCHAR* NonLocalizedClassName() override { return L"QK_Ocean"; }
    SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
    Class_ID ClassID() override { return Class_ID(df::kOceanClassIdA, df::kOceanClassIdB); }
    const MCHAR* Category() override { return L"Ondrix"; }
};

// The order of these globals matters: the block description takes the descriptor's address, and
// the lambda below fills the description. Within one source file such globals are initialised from
// top to bottom.
TestOceanDesc gTestOceanDesc;
ParamBlockDesc2 gTestOceanBlock(df::kOceanBlockId, L"params", 0, &gTestOceanDesc, P_AUTO_CONSTRUCT);

// The bool exists to run the lambda at start-up, before a TestOcean asks for its block. Some
// defaults differ from those used without a block, such as choppiness 1.5 against 1.15, which
// tells the two sources apart.
const bool gTestOceanBlockBuilt = [] {
    ParamBlockDesc2& d = gTestOceanBlock;
    d.AutoConstruct(0);
    d.AddParam(df::kOceanWindSpeed, L"wind_speed", TYPE_FLOAT, P_ANIMATABLE, 0).Default(12.0f);
    d.AddParam(df::kOceanWindDir, L"wind_dir", TYPE_FLOAT, P_ANIMATABLE, 0).Default(0.0f);
    d.AddParam(df::kOceanAmplitudeLegacy, L"amplitude_legacy", TYPE_FLOAT, P_ANIMATABLE, 0)
        .Default(0.2f);
    d.AddParam(df::kOceanChoppiness, L"choppiness", TYPE_FLOAT, P_ANIMATABLE, 0).Default(1.5f);
    d.AddParam(df::kOceanSwell, L"swell", TYPE_FLOAT, P_ANIMATABLE, 0).Default(0.6f);
    d.AddParam(df::kOceanTimeScale, L"time_scale", TYPE_FLOAT, P_ANIMATABLE, 0).Default(1.0f);
    d.AddParam(df::kOceanSeed, L"seed", TYPE_INT, 0, 0).Default(1337);
    d.AddParam(df::kOceanPatchL0, L"patch_l0", TYPE_FLOAT, 0, 0).Default(170.0f);
    d.AddParam(df::kOceanPatchL1, L"patch_l1", TYPE_FLOAT, 0, 0).Default(32.0f);
    d.AddParam(df::kOceanPatchL2, L"patch_l2", TYPE_FLOAT, 0, 0).Default(6.0f);
    d.AddParam(df::kOceanWaveLengthMetresLegacy, L"wave_length_m_legacy", TYPE_FLOAT, 0, 0)
        .Default(0.0f);
    d.AddParam(df::kOceanWaveHeight, L"wave_height", TYPE_WORLD, P_ANIMATABLE, 0).Default(0.0f);
    d.AddParam(df::kOceanWaveLength, L"wave_length", TYPE_WORLD, 0, 0).Default(0.0f);
    d.AddParam(df::kOceanUnitsMigrated, L"units_migrated", TYPE_BOOL, 0, 0).Default(false);
    return true;
}();

// The constructor has the descriptor create the parameter block from the description above.
// Reading parameters needs no geometry, so BuildMesh stays empty.
class TestOcean : public SimpleObject2 {
public:
    TestOcean() { gTestOceanDesc.MakeAutoParamBlocks(this); }
    Class_ID ClassID() override { return gTestOceanDesc.ClassID(); }
    void BuildMesh(TimeValue) override {}
};

// Defined down here because it needs the complete TestOcean, which in turn needs the descriptor.
void* TestOceanDesc::Create(BOOL) {
    return new TestOcean();
}

class OceanParamBlockTest : public ::testing::Test {
protected:
    void SetUp() override {
        GetCOREInterface()->ResetScene();
        SetSystemUnitInfo(UNITS_CENTIMETERS, 1.0f);
    }
    // The system unit is global, so a test that switched it must not pass it on to the next one.
    void TearDown() override {
        GetCOREInterface()->ResetScene();
        SetSystemUnitInfo(UNITS_INCHES, 1.0f);
    }
    // x and y differ from the z values in use, so taking the wrong axis for the ocean's height
    // would show.
    static INode* NewOceanNode(float z) {
        INode* node = GetCOREInterface()->CreateObjectNode(new TestOcean());
        Matrix3 tm;
        tm.SetTrans(Point3(5.0f, -7.0f, z));
        node->SetNodeTM(0, tm);
        return node;
    }
    static IParamBlock2* BlockOf(INode* node) { return node->GetObjectRef()->GetParamBlock(0); }
};

TEST_F(OceanParamBlockTest, ALegacyBlockGivesItsFactorAndDegrees) {
    INode* node = NewOceanNode(0.0f);
    IParamBlock2* block = BlockOf(node);
    block->SetValue(df::kOceanWindDir, 0, 45.0f);
    // Seed 0 has to come back as 1.
    block->SetValue(df::kOceanSeed, 0, 0);
    const df::OceanSpectrumParams p = GetOceanSpectrumParams(block, 0);
    EXPECT_EQ(p.windSpeed, 12.0f);
    EXPECT_EQ(p.windDirection, 45.0f);
    EXPECT_EQ(p.choppiness, 1.5f);
    EXPECT_EQ(p.spread, 0.6f);
    EXPECT_EQ(p.amplitude, 0.2f);
    EXPECT_EQ(p.seed, 1);
    EXPECT_EQ(p.fetch, 40000.0f);
    EXPECT_EQ(p.tileSize[0], 170.0f);
    EXPECT_EQ(p.tileSize[1], 32.0f);
    EXPECT_EQ(p.tileSize[2], 6.0f);
}

TEST_F(OceanParamBlockTest, AMigratedBlockReadsSceneUnits) {
    INode* node = NewOceanNode(0.0f);
    IParamBlock2* block = BlockOf(node);
    block->SetValue(df::kOceanUnitsMigrated, 0, true);
    block->SetValue(df::kOceanWaveHeight, 0, 85.77f);    // 0.8577 m in centimetres
    block->SetValue(df::kOceanWaveLength, 0, 30000.0f);  // 300 m
    const df::OceanSpectrumParams p = GetOceanSpectrumParams(block, 0);
    // The first tile grows to 1.6 * 300 m = 480 m. Significant wave height is four times the rms
    // height, so the amplitude is the wanted height in metres over four times the rms.
    EXPECT_FLOAT_EQ(p.tileSize[0], 480.0f);
    EXPECT_FLOAT_EQ(p.amplitude, 0.8577f / (4.0f * df::GetCachedOceanRmsHeight(p)));

    // The same ocean in metres asks for the same waves.
    SetSystemUnitInfo(UNITS_METERS, 1.0f);
    // The block is reused, so this read has to pick up the new system unit and not keep the
    // earlier scale.
    block->SetValue(df::kOceanWaveHeight, 0, 0.8577f);
    block->SetValue(df::kOceanWaveLength, 0, 300.0f);
    const df::OceanSpectrumParams metres = GetOceanSpectrumParams(block, 0);
    EXPECT_FLOAT_EQ(metres.amplitude, p.amplitude);
    EXPECT_EQ(metres.fetch, p.fetch);
}

TEST_F(OceanParamBlockTest, NoBlockGivesTheDefaults) {
    const df::OceanSpectrumParams p = GetOceanSpectrumParams(nullptr, 0);
    EXPECT_EQ(p.choppiness, 1.15f);
    EXPECT_EQ(p.amplitude, 1.0f);
    EXPECT_EQ(p.seed, 1337);
}

TEST_F(OceanParamBlockTest, SimulationParamsOfAnOceanNode) {
    INode* node = NewOceanNode(35.0f);
    BlockOf(node)->SetValue(df::kOceanTimeScale, 0, 2.0f);
    BlockOf(node)->SetValue(df::kOceanSeed, 0, 77);
    df::OceanSpectrumParams params;
    float phaseTime = -1.0f;
    float oceanZ = -1.0f;
    float metresPerUnit = -1.0f;
    // 3ds Max time runs at 4800 ticks a second: 7200 / 4800 = 1.5 s, times the time scale of 2,
    // gives a phase time of 3.
    ASSERT_TRUE(GetOceanSimulationParams(node, 7200, params, phaseTime, oceanZ, metresPerUnit));
    EXPECT_FLOAT_EQ(phaseTime, 3.0f);
    EXPECT_EQ(oceanZ, 35.0f);
    EXPECT_FLOAT_EQ(metresPerUnit, 0.01f);
    EXPECT_EQ(params.seed, 77);
}

TEST_F(OceanParamBlockTest, SimulationParamsRefuseAnythingButAnOcean) {
    INode* mesh = GetCOREInterface()->CreateObjectNode(CreateNewTriObject());
    for (INode* node : {static_cast<INode*>(nullptr), mesh}) {
        df::OceanSpectrumParams params;
        // The outputs start with values other than their defaults, so a refused call has to
        // overwrite them and not just return false.
        params.seed = 5;
        float phaseTime = 9.0f;
        float oceanZ = 9.0f;
        float metresPerUnit = 9.0f;
        EXPECT_FALSE(
            GetOceanSimulationParams(node, 4800, params, phaseTime, oceanZ, metresPerUnit));
        EXPECT_EQ(params.seed, 1337);
        EXPECT_EQ(phaseTime, 0.0f);
        EXPECT_EQ(oceanZ, 0.0f);
        EXPECT_EQ(metresPerUnit, 0.01f);
    }
}

}  // namespace
