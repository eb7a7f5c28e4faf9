/*
 * Builds liquid, ocean and whitewater materials on scene nodes and reads the results back by
 * parameter name, slot and material name. The fixture registers the standard and renderer material
 * classes before a test; some tests then unregister the renderer's to force the standard fallback,
 * so the registration has to be put back afterwards. The creation functions are handed a node and
 * leave their result as its material, which is why a test that needs a fresh result uses a new
 * node or clears the old material first. Script output is shared state too: it is drained at
 * set-up and taken again after the call under test.
 */
#include <cmath>
#include <limits>

#include "platform/max/FunctionPublishing.h"
#include "platform/max/ParamMaterials.h"
#include "platform/vray/Materials.h"
#include "render/DefaultMaterials.h"
#include "tests/render/RenderScene.h"

namespace {

class MaterialsTest : public RenderSceneTest {
protected:
    // The base scene comes up first, then both sets of classes. The scripts taken at the end are
    // thrown away, so a test that expects none, or exactly one, counts just what its own calls
    // ran.
    void SetUp() override {
        RenderSceneTest::SetUp();
        RegisterStandardMaterialClasses();
        VUtils::RegisterRendererMaterialClasses();
        TakeExecutedScripts();
    }
    // Tests may have unregistered the renderer classes, also when an ASSERT made them return
    // early. Registering here restores them on either path for whatever runs next.
    void TearDown() override {
        VUtils::RegisterRendererMaterialClasses();
        RenderSceneTest::TearDown();
    }
    // Resolves the parameter's ID through the block's descriptor and reads its value at time 0.
    // The descriptor's answer is dereferenced unchecked, so the name must exist in that material's
    // or map's class; a fallback material needs its own names, such as diffuse.
    static float FloatNamed(MtlBase* m, const wchar_t* name) {
        IParamBlock2* b = m->GetParamBlock(0);
        return b->GetFloat(b->GetDesc()->FindParam(name)->ID, 0);
    }
    static Color ColourNamed(MtlBase* m, const wchar_t* name) {
        IParamBlock2* b = m->GetParamBlock(0);
        return b->GetColor(b->GetDesc()->FindParam(name)->ID, 0);
    }
    // The map of that name in the map tree below `map` (map parameters only).
    static Texmap* FindMapNamed(Texmap* map, const wchar_t* name) {
        // Empty sub-map slots reach the recursion as null and end it here.
        if (map == nullptr)
            return nullptr;
        if (std::wstring_view(map->GetName().data()) == name)
            return map;
        // A map of another type gives null, which makes the loop below run zero times: its own
        // name was compared, but its children are not searched. The search is depth first and
        // returns the first match.
        auto* param = dynamic_cast<ParamTexmap*>(map);
        for (int i = 0; param != nullptr && i < param->NumSubTexmaps(); ++i)
            if (Texmap* hit = FindMapNamed(param->GetSubTexmap(i), name))
                return hit;
        return nullptr;
    }
    // Builds a composite map whose parameter 0 is an array with one solid colour map for each
    // given colour, in the same order.
    static Texmap* ColoursMap(const std::vector<Point3>& colours) {
        auto* comp = static_cast<ParamTexmap*>(
            GetCOREInterface()->CreateInstance(TEXMAP_CLASS_ID, kCompositeMapClassID));
        comp->SetName(MSTR(L"QK_Liquid_Colors"));
        IParamBlock2* b = comp->GetParamBlock(0);
        // The array must be sized before the loop stores into it by index; two colours give it the
        // entries 0 and 1.
        b->SetCount(0, static_cast<int>(colours.size()));
        for (size_t k = 0; k < colours.size(); ++k) {
            auto* cm = static_cast<Texmap*>(
                GetCOREInterface()->CreateInstance(TEXMAP_CLASS_ID, kColorMapClassID));
            SetColourByName(cm, L"solidcolor", colours[k]);
            b->SetValue(0, 0, cm, static_cast<int>(k));
        }
        return comp;
    }
};

struct NameCase {
    const char* name;
    const wchar_t* parameter;
    bool found;
};

// GoogleTest finds this overload by argument type and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

class SetByName : public MaterialsTest, public ::testing::WithParamInterface<NameCase> {};

// The value written, 2.5, differs from the initial 1.6, so the read-back tells a write from a
// skipped one. For the missing name both the false result and the untouched 1.6 are required.
TEST_P(SetByName, MatchesWithoutCaseAndSkipsMissingNames) {
    Mtl* m = CreateVRayMaterial(L"M", VRayMtlSettings());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(SetFloatByName(m, GetParam().parameter, 2.5f), GetParam().found);
    EXPECT_FLOAT_EQ(FloatNamed(m, L"refraction_ior"), GetParam().found ? 2.5f : 1.6f);
    // The material was never given to a node, so the test deletes it itself.
    m->DeleteThis();
}

// The missing name is the real one with a letter added, so a lookup that accepted a matching
// prefix would fail here. Case names become part of the test name, which is limited to letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Names, SetByName,
                         ::testing::Values(NameCase{"exact", L"refraction_ior", true},
                                           NameCase{"other_case", L"REFRACTION_Ior", true},
                                           NameCase{"missing", L"refraction_iorx", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MaterialsTest, WaterIsTheRendererMaterialOrTheStandardFallback) {
    CreateWaterMaterial(node);
    Mtl* water = node->GetMtl();
    ASSERT_NE(water, nullptr);
    EXPECT_EQ(water->ClassID(), VUtils::kVRayMtlClassID);
    EXPECT_STREQ(water->GetName().data(), L"QK_Water");
    EXPECT_FLOAT_EQ(FloatNamed(water, L"refraction_ior"), 1.33f);
    EXPECT_FLOAT_EQ(FloatNamed(water, L"refraction_fogDepth"), 6.0f);
    // A node with a material keeps it.
    CreateWaterMaterial(node);
    EXPECT_EQ(node->GetMtl(), water);

    // From here on creating a renderer material yields null, and the water must come out as a
    // standard material under the same name. A second node is needed because the first would keep
    // the material it already has.
    VUtils::UnregisterRendererMaterialClasses();
    EXPECT_EQ(CreateVRayMaterial(L"X", kWaterSettings), nullptr);
    INode* other = GetCOREInterface()->CreateObjectNode(nullptr, L"Other");
    CreateWaterMaterial(other);
    ASSERT_NE(other->GetMtl(), nullptr);
    EXPECT_EQ(other->GetMtl()->ClassID(), kStandardMaterialClassID);
    EXPECT_STREQ(other->GetMtl()->GetName().data(), L"QK_Water");
    EXPECT_FLOAT_EQ(ColourNamed(other->GetMtl(), L"diffuse").b, 0.4f);
}

TEST_F(MaterialsTest, LiquidColoursComeFromTheColoursMapBelowTheMaterial) {
    LiquidColors defaults = GetLiquidColors(node, 0);
    EXPECT_FLOAT_EQ(defaults.c[1].y, 0.3f);
    EXPECT_FLOAT_EQ(GetLiquidColors(nullptr, 0).c[3].z, 1.0f);
    Mtl* water = CreateVRayMaterial(L"QK_Water", kWaterSettings);
    SetMapByName(water, L"texmap_refraction", ColoursMap({{0.1f, 0.2f, 0.3f}, {0.4f, 0.5f, 0.6f}}));
    MultiMtl* multi = NewDefaultMultiMtl();
    multi->SetNumSubMtls(2);
    multi->SetSubMtlAndName(1, water, MSTR(L"Source"));
    node->SetMtl(multi);
    const LiquidColors c = GetLiquidColors(node, 0);
    EXPECT_FLOAT_EQ(c.c[0].x, 0.1f);
    EXPECT_FLOAT_EQ(c.c[1].z, 0.6f);
    EXPECT_FLOAT_EQ(c.c[2].y, 0.85f);
    EXPECT_FLOAT_EQ(c.c[3].x, 0.3f);
}

// Channels are scaled to 0..255 and rounded to nearest: the default 0.3 becomes 76.5 and prints as
// 77. In the last colour NaN turns into 0, 2.0 is clamped to 255 and -1.0 to 0.
TEST_F(MaterialsTest, SeedTextRoundsClampsAndGuardsNonFiniteChannels) {
    LiquidColors seeds;
    EXPECT_EQ(LiquidColourSeedsText(seeds),
              L"color 255 255 255,color 255 77 56,color 89 217 89,color 77 128 255");
    seeds.c[2] = VUtils::Vector(1, 0, 0);
    seeds.c[3] = VUtils::Vector(std::numeric_limits<float>::quiet_NaN(), 2.0f, -1.0f);
    EXPECT_EQ(LiquidColourSeedsText(seeds),
              L"color 255 255 255,color 255 77 56,color 255 0 0,color 0 255 0");
}

TEST_F(MaterialsTest, OneWhiteSourceGetsPlainWaterWithoutColoursMap) {
    AddSource(0, {1, 1, 1});
    SetupLiquidMaterial(node, block, 0);
    ASSERT_NE(node->GetMtl(), nullptr);
    EXPECT_STREQ(node->GetMtl()->GetName().data(), L"QK_Water");
    EXPECT_TRUE(TakeExecutedScripts().empty());
}

// The first argument of AddSource is the colour number. Number 2 is red and replaces the default
// seed 89 217 89 with 255 0 0. Number 1 is white and still seeds the default 255 77 56, so a white
// source does not override its entry. Number 3 has no source and keeps its default too.
TEST_F(MaterialsTest, DifferentColourNumbersSeedTheColoursMapThroughTheMaterialHandle) {
    AddSource(0, {1, 1, 1});
    AddSource(1, {1, 1, 1});
    AddSource(2, {1, 0, 0});
    SetupLiquidMaterial(node, block, 0);
    Mtl* water = node->GetMtl();
    ASSERT_NE(water, nullptr);
    const std::vector<std::wstring> scripts = TakeExecutedScripts();
    ASSERT_EQ(scripts.size(), 1u);
    const uint64_t handle = GetHandleByAnim(water);
    // The handle has to exceed 32 bits, or the next check could not notice one that was cut to 32
    // bits on its way into the script text. The newline searched for after it stops a longer
    // number from matching.
    EXPECT_GT(handle, uint64_t{0xFFFFFFFF});
    EXPECT_NE(scripts[0].find(L"getAnimByHandle " + std::to_wstring(handle) + L"\n"),
              std::wstring::npos);
    EXPECT_NE(
        scripts[0].find(L"#(color 255 255 255,color 255 77 56,color 255 0 0,color 77 128 255)"),
        std::wstring::npos);
    EXPECT_FLOAT_EQ(ColourNamed(water, L"refraction_fogColor").r, 0.85f);
}

// Three sources give three sub-materials in source order. The first and third have no material of
// their own and share a single water instance in slots 0 and 2; the second puts its own material
// in slot 1, and that slot takes the material's name.
TEST_F(MaterialsTest, SourceMaterialsBuildTheMultiMaterialAndLeavingThemRestoresWater) {
    Mtl* own = CreateVRayMaterial(L"Honey", VRayMtlSettings());
    AddSource(0, {1, 1, 1});
    INode* second = AddSource(0, {1, 1, 1}, own);
    AddSource(0, {1, 1, 1});
    SetupLiquidMaterial(node, block, 0);
    auto* multi = dynamic_cast<MultiMtl*>(node->GetMtl());
    ASSERT_NE(multi, nullptr);
    EXPECT_STREQ(multi->GetName().data(), L"QK_Liquid_Multi");
    ASSERT_EQ(multi->NumSubMtls(), 3);
    EXPECT_STREQ(multi->GetSubMtlSlotName(0).data(), L"Source");
    EXPECT_EQ(multi->GetSubMtl(1), own);
    EXPECT_STREQ(multi->GetSubMtlSlotName(1).data(), L"Honey");
    Mtl* water = multi->GetSubMtl(0);
    EXPECT_EQ(multi->GetSubMtl(2), water);
    // Running again reuses the multi material.
    SetupLiquidMaterial(node, block, 0);
    EXPECT_EQ(node->GetMtl(), multi);
    // Without source materials the water comes back to the node.
    second->GetObjectRef()->GetParamBlock(0)->SetValue(kSrcLiquidMaterial, 0,
                                                       static_cast<Mtl*>(nullptr));
    SetupLiquidMaterial(node, block, 0);
    // Compares pointers: the water that was a sub-material returns to the node itself, not a new
    // one with the same name.
    EXPECT_EQ(node->GetMtl(), water);
    EXPECT_STREQ(node->GetMtl()->GetName().data(), L"QK_Water");
}

TEST_F(MaterialsTest, NullNodeOrBlockChangesNothing) {
    SetupLiquidMaterial(nullptr, block, 0);
    SetupLiquidMaterial(node, nullptr, 0);
    EXPECT_EQ(node->GetMtl(), nullptr);
}

}  // namespace

namespace {

// The stray node holds a source object but was not added through AddSource, so refreshing it must
// leave the simulator node without a material. Clearing the node first means that a material found
// later came from the refresh.
TEST_F(MaterialsTest, RefreshRebuildsTheMaterialsOfSimulatorsListingTheSource) {
    INode* listed = AddSource(0, {1, 1, 1});
    INode* stray = GetCOREInterface()->CreateObjectNode(
        static_cast<Object*>(GetLiquidSourceDesc()->Create(FALSE)), L"Stray");
    node->SetMtl(nullptr);
    RefreshLiquidMaterials(stray);
    EXPECT_EQ(node->GetMtl(), nullptr);
    RefreshLiquidMaterials(listed);
    ASSERT_NE(node->GetMtl(), nullptr);
    EXPECT_STREQ(node->GetMtl()->GetName().data(), L"QK_Water");
}

}  // namespace

namespace {

struct WhitewaterCase {
    const char* name;
    bool renderer;
    bool ocean;
    // Expected blue of the diffuse colour in slot 2. It is 1.0 for the liquid's standard materials
    // and 0.7742274 in the other three combinations.
    float bubblesDiffuseBlue;
};

void PrintTo(const WhitewaterCase& c, std::ostream* os) {
    *os << c.name;
}

class WhitewaterMaterial : public MaterialsTest,
                           public ::testing::WithParamInterface<WhitewaterCase> {};

TEST_P(WhitewaterMaterial, ThreeNamedSlotsOfRendererOrStandardMaterials) {
    const WhitewaterCase& c = GetParam();
    if (!c.renderer)
        VUtils::UnregisterRendererMaterialClasses();
    // The node starts with a material in both kinds. The ocean variant must replace it, whereas
    // the liquid variant must leave it alone, so that branch clears the node and calls again to
    // get something to inspect.
    node->SetMtl(NewDefaultStdMat());
    Mtl* before = node->GetMtl();
    c.ocean ? CreateOceanWhitewaterMaterial(node) : CreateWhitewaterMaterial(node);
    if (!c.ocean) {
        // The liquid's whitewater keeps a material the node has.
        EXPECT_EQ(node->GetMtl(), before);
        node->SetMtl(nullptr);
        CreateWhitewaterMaterial(node);
    }
    auto* multi = dynamic_cast<MultiMtl*>(node->GetMtl());
    ASSERT_NE(multi, nullptr);
    EXPECT_STREQ(multi->GetName().data(), L"QK_Whitewater_Mtl");
    ASSERT_EQ(multi->NumSubMtls(), 3);
    const wchar_t* slots[] = {L"Spray", L"Foam", L"Bubbles"};
    const wchar_t* names[] = {L"QK_Spray", L"QK_Foam", L"QK_Bubbles"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(multi->GetSubMtlSlotName(i).data(), slots[i]);
        ASSERT_NE(multi->GetSubMtl(i), nullptr);
        EXPECT_STREQ(multi->GetSubMtl(i)->GetName().data(), names[i]);
        EXPECT_EQ(multi->GetSubMtl(i)->ClassID(),
                  c.renderer ? VUtils::kVRayMtlClassID : kStandardMaterialClassID);
    }
    EXPECT_NEAR(ColourNamed(multi->GetSubMtl(2), L"diffuse").b, c.bubblesDiffuseBlue, 1e-6f);
}

// Covers the four combinations of renderer or standard materials with liquid or ocean whitewater.
INSTANTIATE_TEST_SUITE_P(
    Kinds, WhitewaterMaterial,
    ::testing::Values(WhitewaterCase{"liquid_renderer", true, false, 0.7742274f},
                      WhitewaterCase{"liquid_standard", false, false, 1.0f},
                      WhitewaterCase{"ocean_renderer", true, true, 0.7742274f},
                      WhitewaterCase{"ocean_standard", false, true, 0.7742274f}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

TEST_F(MaterialsTest, OceanBlendsFoamOverWaterWithSizesInSceneUnits) {
    // The unit has to be set before the material is created, since the sizes are fixed in scene
    // units at that point. With 100 units to the metre, the fog depth of 900 stands for 9 m and
    // the foam web size of 400 for 4 m.
    SetSystemUnitInfo(UNITS_CENTIMETERS, 1.f);
    ASSERT_NEAR(SceneUnitsPerMetre(), 100.0f, 1e-3f);
    CreateOceanMaterial(node);
    Mtl* blend = node->GetMtl();
    ASSERT_NE(blend, nullptr);
    EXPECT_STREQ(blend->GetName().data(), L"QK_Ocean_Mtl");
    IParamBlock2* b = blend->GetParamBlock(0);
    Mtl* water = b->GetMtl(b->GetDesc()->FindParam(L"baseMtl")->ID);
    // Coat materials and blend maps are array parameters, so the read passes time 0 and then
    // element 0; the base material is a single value.
    Mtl* foam = b->GetMtl(b->GetDesc()->FindParam(L"coatMtl")->ID, 0, 0);
    Texmap* mask = b->GetTexmap(b->GetDesc()->FindParam(L"texmap_blend")->ID, 0, 0);
    ASSERT_TRUE(water && foam && mask);
    EXPECT_STREQ(water->GetName().data(), L"QK_Ocean_Water");
    EXPECT_FLOAT_EQ(FloatNamed(water, L"refraction_fogDepth"), 900.0f);
    EXPECT_FLOAT_EQ(FloatNamed(water, L"texmap_bump_multiplier"), 100.0f);
    EXPECT_STREQ(mask->GetName().data(), L"QK_Ocean_StormFoamMask");
    // Looking the maps up by name keeps the test independent of how deep they are nested under the
    // mask.
    Texmap* noise = FindMapNamed(mask, L"QK_Ocean_FoamStreaks");
    Texmap* cells = FindMapNamed(mask, L"QK_Ocean_FoamWeb");
    ASSERT_NE(noise, nullptr);
    ASSERT_NE(cells, nullptr);
    EXPECT_FLOAT_EQ(FloatNamed(noise, L"size"), 900.0f);
    EXPECT_FLOAT_EQ(FloatNamed(cells, L"size"), 400.0f);
    Texmap* tint = foam->GetParamBlock(0)->GetTexmap(
        foam->GetParamBlock(0)->GetDesc()->FindParam(L"texmap_diffuse")->ID);
    ASSERT_NE(tint, nullptr);
    EXPECT_STREQ(tint->GetName().data(), L"QK_Ocean_FoamTint");

    // Without the renderer the ocean falls back to the standard water.
    VUtils::UnregisterRendererMaterialClasses();
    INode* other = GetCOREInterface()->CreateObjectNode(nullptr, L"Sea");
    CreateOceanMaterial(other);
    ASSERT_NE(other->GetMtl(), nullptr);
    EXPECT_STREQ(other->GetMtl()->GetName().data(), L"QK_Water");
    EXPECT_EQ(other->GetMtl()->ClassID(), kStandardMaterialClassID);
}

}  // namespace
