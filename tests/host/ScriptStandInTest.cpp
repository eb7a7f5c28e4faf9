// The host's script stand-in builds the liquid colours map that the
// plug-in's material setup asks the script engine for, by the calls the
// script makes, and leaves every other text alone.

#include <gtest/gtest.h>

#include "host/ScriptStandIn.h"
#include "platform/max/ParamMaterials.h"
#include "platform/vray/Materials.h"
#include "render/DefaultMaterials.h"
#include "render/LiquidColorsScript.h"
#include "tests/render/RenderScene.h"

namespace {

class ScriptStandInTest : public RenderSceneTest {
protected:
    void SetUp() override {
        RenderSceneTest::SetUp();
        RegisterStandardMaterialClasses();
        VUtils::RegisterRendererMaterialClasses();
        host::InstallScriptStandIn();
    }
    void TearDown() override {
        SetMAXScriptResponder(nullptr);
        RenderSceneTest::TearDown();
    }
    static Texmap* Refraction(Mtl* m) {
        IParamBlock2* b = m->GetParamBlock(0);
        return b->GetTexmap(b->GetDesc()->FindParam(L"texmap_refraction")->ID, 0);
    }
    static int IntNamed(MtlBase* m, const wchar_t* name) {
        IParamBlock2* b = m->GetParamBlock(0);
        return b->GetInt(b->GetDesc()->FindParam(name)->ID, 0);
    }
};

// Two colour numbers and a red third liquid: the water gets the map, its
// layers carry the seeds (read back as the render's liquid colours) and
// liquids 2 to 4 are masked by map channels 2 to 4. A second setup keeps
// the map the user may have edited.
TEST_F(ScriptStandInTest, MaterialSetupBuildsTheColoursMapOnce) {
    AddSource(0, {1, 1, 1});
    AddSource(1, {1, 1, 1});
    AddSource(2, {1, 0, 0});
    SetupLiquidMaterial(node, block, 0);
    Mtl* water = node->GetMtl();
    ASSERT_NE(water, nullptr);
    Texmap* map = Refraction(water);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->ClassID(), kCompositeMapClassID);
    EXPECT_STREQ(map->GetName().data(), L"QK_Liquid_Colors");
    EXPECT_EQ(IntNamed(water, L"texmap_refraction_on"), 1);
    const LiquidColors colours = GetLiquidColors(node, 0);
    EXPECT_FLOAT_EQ(colours.c[0].y, 1.0f);
    EXPECT_FLOAT_EQ(colours.c[1].y, 77.0f / 255.0f);
    EXPECT_FLOAT_EQ(colours.c[2].x, 1.0f);
    EXPECT_FLOAT_EQ(colours.c[2].y, 0.0f);
    EXPECT_FLOAT_EQ(colours.c[3].z, 1.0f);
    IParamBlock2* b = map->GetParamBlock(0);
    const ParamID masks = b->GetDesc()->FindParam(L"mask")->ID;
    EXPECT_EQ(b->GetTexmap(masks, 0, 0), nullptr);
    for (int k = 1; k < 4; ++k) {
        Texmap* mask = b->GetTexmap(masks, 0, k);
        ASSERT_NE(mask, nullptr) << k;
        EXPECT_EQ(mask->ClassID(), kVertexColorMapClassID);
        EXPECT_EQ(IntNamed(mask, L"map"), k + 1);
        EXPECT_EQ(std::wstring(mask->GetName().data()),
                  L"Color " + std::to_wstring(k + 1) + L" Mask");
    }
    SetupLiquidMaterial(node, block, 0);
    EXPECT_EQ(Refraction(water), map);
}

struct RefusedCase {
    const char* name;
    // Edits the script the plug-in would send.
    std::wstring (*edit)(std::wstring);
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

std::wstring Replace(std::wstring s, const std::wstring& from, const std::wstring& to) {
    s.replace(s.find(from), from.size(), to);
    return s;
}

class RefusedScript : public ScriptStandInTest,
                      public ::testing::WithParamInterface<RefusedCase> {};

// Anything but the exact script with numbers in its holes does nothing.
TEST_P(RefusedScript, LeavesTheMaterialAsItWas) {
    Mtl* water = CreateVRayMaterial(L"QK_Water", kWaterSettings);
    node->SetMtl(water);
    std::wstring script =
        Replace(kLiquidColorsScriptTemplate, L"@MTL@", std::to_wstring(GetHandleByAnim(water)));
    script = Replace(script, L"@SEEDS@",
                     L"color 255 255 255,color 255 77 56,color 89 217 89,color 77 128 255");
    FPValue result;
    ASSERT_TRUE(host::AnswerScript(script, result));  // the untouched script works
    ASSERT_NE(Refraction(water), nullptr);
    SetMapByName(water, L"texmap_refraction", nullptr);
    SetIntByName(water, L"texmap_refraction_on", 0);
    host::AnswerScript(GetParam().edit(script), result);
    EXPECT_EQ(Refraction(water), nullptr);
    EXPECT_EQ(IntNamed(water, L"texmap_refraction_on"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, RefusedScript,
    ::testing::Values(
        RefusedCase{"code_after_the_script", [](std::wstring s) { return s + L"\ndeleteFile x"; }},
        RefusedCase{"code_in_the_handle",
                    [](std::wstring s) {
                        return Replace(s, L"getAnimByHandle ", L"getAnimByHandle (doIt()) ");
                    }},
        RefusedCase{
            "unknown_handle",
            [](std::wstring s) { return Replace(s, L"getAnimByHandle ", L"getAnimByHandle 9"); }},
        RefusedCase{
            "channel_above_255",
            [](std::wstring s) { return Replace(s, L"color 77 128 255", L"color 77 128 256"); }},
        RefusedCase{"three_seeds",
                    [](std::wstring s) { return Replace(s, L",color 77 128 255", L""); }},
        RefusedCase{"another_line",
                    [](std::wstring s) {
                        return Replace(s, L"comp.mapList.count = 4", L"comp.mapList.count = 5");
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// The matcher hands back the holes only for the template's exact text.
TEST(ScriptTemplate, HolesHoldOnlyTheAllowedCharacters) {
    std::vector<std::wstring> holes;
    EXPECT_TRUE(host::MatchScriptTemplate(L"a @X@ b @Y@", L"a 12 b 3", L"0123456789", holes));
    EXPECT_EQ(holes, (std::vector<std::wstring>{L"12", L"3"}));
    EXPECT_FALSE(host::MatchScriptTemplate(L"a @X@ b @Y@", L"a 1x b 3", L"0123456789", holes));
    EXPECT_FALSE(host::MatchScriptTemplate(L"a @X@ b", L"a 1 b c", L"0123456789", holes));
    EXPECT_FALSE(host::MatchScriptTemplate(L"a @X@ b", L"A 1 b", L"0123456789", holes));
}

}  // namespace
