/*
 * Builds the default materials for liquid, whitewater and ocean nodes and keeps a liquid node's
 * material in step with its sources. Parameters are reached by name through ForEachNamed, on which
 * the setters and the FirstNamed lookups rest, so a parameter that a material lacks is skipped
 * instead of failing. The Create functions fill a V-Ray material from a settings struct and fall
 * back to a simpler material when that class cannot be created. SetupLiquidMaterial is the entry
 * for liquids: it scans the sources, finds or makes the water material, has a script apply the
 * colours map where needed, and assigns either the water alone or a multi material with one slot
 * per source.
 */
#include "render/DefaultMaterials.h"

#include <cmath>
#include <functional>

#include "platform/max/FunctionPublishing.h"
#include "platform/max/Interface.h"
#include "platform/max/ParamMaterials.h"
#include "platform/vray/Materials.h"
#include "render/LiquidColorsScript.h"
#include "simulator/LiquidSource.h"
#include "simulator/PluginFilePath.h"
#include "simulator/SimulatorParamIds.h"

namespace {

const wchar_t kColorsMapName[] = L"QK_Liquid_Colors";
const wchar_t kWaterName[] = L"QK_Water";
const wchar_t kMultiName[] = L"QK_Liquid_Multi";

// Calls `apply` for every parameter of the object named `name`; the count.
int ForEachNamed(MtlBase* object, const std::wstring& name,
                 const std::function<void(IParamBlock2*, const ParamDef&)>& apply) {
    // A null object counts as having no parameters, so the setters built on this return false for
    // it. CreateOceanMaterial relies on that when it sets bump multipliers before checking its
    // materials.
    if (object == nullptr)
        return 0;
    int hits = 0;
    for (int b = 0; b < object->NumParamBlocks(); ++b) {
        IParamBlock2* block = object->GetParamBlock(b);
        if (block == nullptr)
            continue;
        ParamBlockDesc2* desc = block->GetDesc();
        for (int k = 0; k < desc->Count(); ++k) {
            const ParamDef& def = desc->ParamAt(k);
            // Parameter names match without regard to case. The scan goes on after a hit, so a
            // name found in several blocks is applied in each of them; the setters therefore write
            // all matches, while FirstNamed reports just one.
            if (_wcsicmp(def.int_name.c_str(), name.c_str()) == 0) {
                apply(block, def);
                ++hits;
            }
        }
    }
    return hits;
}

// The first parameter of that name: its block and id, or a null block.
std::pair<IParamBlock2*, ParamID> FirstNamed(MtlBase* object, const std::wstring& name) {
    std::pair<IParamBlock2*, ParamID> out{nullptr, -1};
    ForEachNamed(object, name, [&](IParamBlock2* block, const ParamDef& def) {
        // Later hits must not overwrite the first, because the scan cannot be stopped early.
        if (out.first == nullptr)
            out = {block, def.ID};
    });
    return out;
}

Texmap* MapNamed(MtlBase* object, const std::wstring& name) {
    auto [block, id] = FirstNamed(object, name);
    return block != nullptr ? block->GetTexmap(id, 0) : nullptr;
}

// Unlike parameter names, object names are compared with case, so a renamed or recased object is
// no longer recognised as one of ours. A null object never matches.
bool NamedExactly(MtlBase* object, const wchar_t* name) {
    return object != nullptr && std::wstring_view(object->GetName().data()) == name;
}

// White stands for "no colour chosen" on a source; the 0.999 margin lets slightly rounded values
// still count as white.
bool IsWhite(const Point3& c) {
    return c.x >= 0.999f && c.y >= 0.999f && c.z >= 0.999f;
}

// The block of the simulator's source i when it is a liquid source.
IParamBlock2* SourceBlockAt(IParamBlock2* simulatorBlock, int i, TimeValue t) {
    // The source list may hold empty entries and nodes of other kinds, so callers have to expect
    // null and skip that index.
    INode* src = simulatorBlock->GetINode(kSimSources, t, i);
    Object* obj =
        src != nullptr && src->GetObjectRef() ? src->GetObjectRef()->FindBaseObject() : nullptr;
    return obj != nullptr && obj->ClassID() == QK_LIQUID_SOURCE_CLASS_ID ? obj->GetParamBlock(0)
                                                                         : nullptr;
}

void ApplySettings(Mtl* m, const VRayMtlSettings& s) {
    SetColourByName(m, L"diffuse", s.diffuse);
    SetColourByName(m, L"reflection", s.reflection);
    SetColourByName(m, L"refraction", s.refraction);
    SetFloatByName(m, L"reflection_glossiness", s.reflectionGlossiness);
    SetFloatByName(m, L"refraction_glossiness", s.refractionGlossiness);
    SetFloatByName(m, L"refraction_ior", s.refractionIOR);
    SetIntByName(m, L"reflection_fresnel", s.fresnel ? 1 : 0);
    SetIntByName(m, L"reflection_lockIOR", s.lockIOR ? 1 : 0);
    SetFloatByName(m, L"reflection_IOR", s.reflectionIOR);
    SetFloatByName(m, L"reflection_metalness", s.metalness);
    SetFloatByName(m, L"refraction_fogMult", s.fogMultiplier);
    SetFloatByName(m, L"refraction_fogDepth", s.fogDepth);
    SetIntByName(m, L"refraction_affectShadows", s.affectShadows ? 1 : 0);
    SetIntByName(m, L"refraction_affectAlpha", s.affectAlpha);
    SetIntByName(m, L"refraction_maxDepth", s.maximumDepth);
    SetIntByName(m, L"refraction_dispersion_on", s.dispersionOn ? 1 : 0);
    SetFloatByName(m, L"refraction_dispersion", s.dispersion);
    SetIntByName(m, L"texmap_bump_on", s.bumpMapOn ? 1 : 0);
    // The fog colour is written only on request; otherwise the material keeps the one it already
    // has.
    if (s.fogColourSet)
        SetColourByName(m, L"refraction_fogColor", s.fogColour);
}

// Clamped to 0..1, times 255, halves away from zero; a channel that is not
// a number counts as 0.
int ColourByte(float c) {
    if (!std::isfinite(c))
        c = 0.0f;
    // For example 0.5 becomes 127.5 and rounds to 128, while 1.7 is held to 1 and gives 255.
    return static_cast<int>(std::lround(std::clamp(c, 0.0f, 1.0f) * 255.0f));
}

// A "QK_Liquid_Colors" map in the legacy fog slot moves to the refraction slot.
void MoveLegacyColorsMap(Mtl* m) {
    // Does nothing unless the fog slot holds the map with exactly our name, so a fog map of the
    // user's stays in place. A null material is fine, since the lookup then yields null.
    Texmap* fog = MapNamed(m, L"texmap_refraction_fog");
    if (!NamedExactly(fog, kColorsMapName))
        return;
    // Held by the refraction slot (or this scope) before the fog slot lets go.
    const bool refractionEmpty = FirstNamed(m, L"texmap_refraction").first != nullptr &&
                                 MapNamed(m, L"texmap_refraction") == nullptr;
    // An occupied refraction slot is left as it is, and the legacy map is then just taken out of
    // the fog slot. A material without a refraction parameter counts as not empty.
    if (refractionEmpty)
        SetMapByName(m, L"texmap_refraction", fog);
    SetMapByName(m, L"texmap_refraction_fog", nullptr);
    SetIntByName(m, L"texmap_refraction_fog_on", 1);
}

void ApplyFogColourRule(Mtl* m) {
    auto [block, id] = FirstNamed(m, L"refraction_fogColor");
    if (block == nullptr)
        return;
    const Color c = block->GetColor(id, 0);
    // Only a white fog colour is changed, to a light grey; one picked by the user stays. The
    // result, 0.85, is below the threshold, so running the rule again changes nothing.
    if (c.r > 0.999f && c.g > 0.999f && c.b > 0.999f)
        SetColourByName(m, L"refraction_fogColor", Point3(0.85f, 0.85f, 0.85f));
}

}  // namespace

// Filled by a lambda that runs once during static initialisation, so the object can be const
// though its fields are set one by one. Code that runs during another file's static initialisation
// must not rely on it.
const VRayMtlSettings kWaterSettings = [] {
    VRayMtlSettings s;
    s.preset = 19;
    s.diffuse = Point3(0.f, 0.f, 0.f);
    s.reflection = Point3(1.f, 1.f, 1.f);
    s.refraction = Point3(1.f, 1.f, 1.f);
    s.reflectionGlossiness = s.refractionGlossiness = 1.0f;
    s.refractionIOR = 1.33f;
    s.fresnel = s.lockIOR = true;
    s.reflectionIOR = 1.3f;
    s.metalness = 0.0f;
    s.fogMultiplier = 0.166667f;
    s.fogDepth = 6.0f;
    s.affectShadows = true;
    s.affectAlpha = 2;
    s.maximumDepth = 10;
    s.dispersionOn = false;
    s.dispersion = 50.0f;
    s.bumpMapOn = false;
    return s;
}();

namespace {

// Builds settings from grey levels: each of the three colour arguments is copied to all channels.
// Fields not set here, such as the glossiness values and the fog, keep the defaults of
// VRayMtlSettings.
VRayMtlSettings Whitewater(int preset, float diffuse, float reflection, float refraction, float ior,
                           bool lockIOR, float reflectionIOR, float metalness, int maximumDepth,
                           bool dispersionOn, float dispersion) {
    VRayMtlSettings s;
    s.preset = preset;
    s.diffuse = Point3(diffuse, diffuse, diffuse);
    s.reflection = Point3(reflection, reflection, reflection);
    s.refraction = Point3(refraction, refraction, refraction);
    s.refractionIOR = ior;
    s.lockIOR = lockIOR;
    s.reflectionIOR = reflectionIOR;
    s.metalness = metalness;
    s.affectShadows = true;
    s.affectAlpha = 0;
    s.maximumDepth = maximumDepth;
    s.dispersionOn = dispersionOn;
    s.dispersion = dispersion;
    s.bumpMapOn = true;
    return s;
}

// One slot of the whitewater material. The settings serve the V-Ray material; the two fallback
// fields are used only when that cannot be created and a standard material takes its place.
struct WhitewaterSlot {
    const wchar_t* slotName;
    const wchar_t* materialName;
    VRayMtlSettings settings;
    Point3 fallbackColour;
    bool fallbackGlossiness;
};

// Replaces whatever material the node has, so a caller that wants to keep an existing one must
// check first. The slot order is the order of the array: spray, foam, bubbles.
void AssignWhitewaterMaterial(INode* node, const WhitewaterSlot (&slots)[3]) {
    MultiMtl* multi = NewDefaultMultiMtl();
    if (multi == nullptr)
        return;
    multi->SetName(MSTR(L"QK_Whitewater_Mtl"));
    multi->SetNumSubMtls(3);
    for (int i = 0; i < 3; ++i) {
        const WhitewaterSlot& slot = slots[i];
        Mtl* m = CreateVRayMaterial(slot.materialName, slot.settings);
        // The assignment inside the condition tries the standard material only after the V-Ray one
        // has failed, and the body runs only if that second attempt worked.
        if (m == nullptr && (m = NewDefaultStdMat()) != nullptr) {
            m->SetName(MSTR(slot.materialName));
            SetColourByName(m, L"diffuse", slot.fallbackColour);
            if (slot.fallbackGlossiness)
                SetFloatByName(m, L"glossiness", 0.35f);
        }
        multi->SetSubMtlAndName(i, m, MSTR(slot.slotName));
    }
    node->SetMtl(multi);
}

}  // namespace

void CreateWhitewaterMaterial(INode* node) {
    // A node that already has a material is left alone, so calling this again does not undo the
    // user's choice.
    if (node == nullptr || node->GetMtl() != nullptr)
        return;
    const float spray = 0.7011687f;
    const WhitewaterSlot slots[3] = {
        {L"Spray", L"QK_Spray",
         Whitewater(0, 0.7011687f, 0.4936157f, 0.4590784f, 1.25f, false, 1.6f, 0, 8, false, 50),
         Point3(spray, spray, spray), false},
        {L"Foam", L"QK_Foam", Whitewater(0, 1, 0, 0, 1.6f, true, 1.6f, 0, 8, false, 50),
         Point3(1, 1, 1), false},
        {L"Bubbles", L"QK_Bubbles",
         Whitewater(19, 0.7742274f, 0.784f, 1, 1.05f, true, 1.5f, 0.06f, 6, true, 10),
         Point3(0.82f, 0.93f, 1.0f), true}};
    AssignWhitewaterMaterial(node, slots);
}

void CreateOceanWhitewaterMaterial(INode* node) {
    // Unlike CreateWhitewaterMaterial, this does not look at the node's current material: a
    // non-null node gets a new one on each call.
    if (node == nullptr || GetCOREInterface() == nullptr)
        return;
    const float spray = 0.9489647f, bubbles = 0.7742274f;
    const WhitewaterSlot slots[3] = {
        {L"Spray", L"QK_Spray",
         Whitewater(0, spray, 0, 0.1636408f, 1.25f, false, 1.6f, 0, 8, false, 50),
         Point3(spray, spray, spray), false},
        {L"Foam", L"QK_Foam", Whitewater(0, 1, 0, 0.3736149f, 1.6f, true, 1.6f, 0, 8, false, 50),
         Point3(1, 1, 1), false},
        {L"Bubbles", L"QK_Bubbles",
         Whitewater(0, bubbles, 1, 0.907549f, 1.05f, true, 1.5f, 0.06f, 6, false, 50),
         Point3(bubbles, bubbles, bubbles), false}};
    AssignWhitewaterMaterial(node, slots);
}

namespace {

Texmap* NewMap(const Class_ID& id, const wchar_t* name) {
    // Uses the core interface without a check; CreateOceanMaterial, from which these helpers are
    // called, returns early when there is none.
    auto* map = static_cast<Texmap*>(GetCOREInterface()->CreateInstance(TEXMAP_CLASS_ID, id));
    if (map != nullptr)
        map->SetName(MSTR(name));
    return map;
}

// A combine map of two sources, or null when the class is missing.
Texmap* Combine(const wchar_t* name, Texmap* a, Texmap* b, int op, float multiplier) {
    Texmap* map = NewMap(VUtils::kVRayCompTexClassID, name);
    if (map == nullptr)
        return nullptr;
    SetMapByName(map, L"sourceA", a);
    SetMapByName(map, L"sourceB", b);
    SetIntByName(map, L"operator", op);
    SetFloatByName(map, L"multiplier", multiplier);
    return map;
}

// Entry 0 of a list parameter, only when the list has one.
void SetFirstEntry(MtlBase* object, const std::wstring& name, ReferenceTarget* value) {
    // The list is never grown here: with a count of 0 the value is dropped. The cast picks the
    // overload for materials; anything else is taken to be a texture map, so callers may pass only
    // these two kinds.
    auto [block, id] = FirstNamed(object, name);
    if (block == nullptr || block->Count(id) < 1)
        return;
    if (auto* m = dynamic_cast<Mtl*>(value))
        block->SetValue(id, 0, m, 0);
    else
        block->SetValue(id, 0, static_cast<Texmap*>(value), 0);
}

// L is the number of scene units in a metre, so lengths keep their real size in any unit setup. In
// a scene measured in centimetres L is 100 and the fog depth becomes 900.
VRayMtlSettings OceanWater(float L) {
    VRayMtlSettings s;
    s.diffuse = Point3(0.108711f, 0.2120443f, 0.2083596f);
    s.reflection = Point3(0.6661177f, 0.6661177f, 0.6661177f);
    s.refraction = Point3(0.9658157f, 0.9658157f, 0.9658157f);
    s.reflectionGlossiness = 0.93f, s.refractionGlossiness = 0.97f;
    s.refractionIOR = 1.333f, s.reflectionIOR = 1.5f;
    s.fogMultiplier = 0.0011111f, s.fogDepth = 9.0f * L;
    s.affectShadows = true, s.affectAlpha = 0, s.maximumDepth = 8, s.bumpMapOn = true;
    s.fogColourSet = true, s.fogColour = Point3(0.9406f, 1.0f, 1.0f);
    return s;
}

VRayMtlSettings OceanFoam() {
    VRayMtlSettings s;
    s.diffuse = Point3(0.96f, 0.98f, 1.0f);
    s.reflection = Point3(0.18f, 0.18f, 0.18f);
    s.refraction = Point3(0.1869886f, 0.1869886f, 0.1869886f);
    s.reflectionGlossiness = 0.55f, s.refractionGlossiness = 1.0f;
    s.refractionIOR = 1.333f, s.reflectionIOR = 1.6f;
    s.affectShadows = true, s.affectAlpha = 0, s.maximumDepth = 8, s.bumpMapOn = false;
    return s;
}

}  // namespace

float SceneUnitsPerMetre() {
    const double metresPerUnit = GetSystemUnitScale(UNITS_METERS);
    // A unit of 0.01 metres gives 100 and one of 0.0254 gives about 39.37. A scale of zero or
    // close to it would make the division blow up, so 100 is used instead.
    return metresPerUnit > 0.000001 ? static_cast<float>(1.0 / metresPerUnit) : 100.0f;
}

// Builds a blend of water as base and foam as coat, with a mask made from vertex colours, noise
// and cells. The blend, water and foam are required; the maps are optional, and a missing one only
// simplifies the mask. A node with a material is left unchanged.
void CreateOceanMaterial(INode* node) {
    if (node == nullptr || node->GetMtl() != nullptr || GetCOREInterface() == nullptr)
        return;
    RegisterStandardMaterialClasses();
    const float L = SceneUnitsPerMetre();
    Mtl* water = CreateVRayMaterial(L"QK_Ocean_Water", OceanWater(L));
    Mtl* foam = CreateVRayMaterial(L"QK_Ocean_Foam", OceanFoam());
    // Either material may still be null here; the setters accept that, and the check follows
    // below.
    SetFloatByName(water, L"texmap_bump_multiplier", 100.0f);
    SetFloatByName(foam, L"texmap_bump_multiplier", 30.0f);
    auto* blend = static_cast<Mtl*>(
        GetCOREInterface()->CreateInstance(MATERIAL_CLASS_ID, VUtils::kVRayBlendMtlClassID));
    Texmap* vertexColours = NewMap(kVertexColorMapClassID, L"QK_Ocean_FoamMask");
    if (blend == nullptr || water == nullptr || foam == nullptr) {
        // Nothing made so far is attached to the node or to another object, so the pieces that
        // will not be used are deleted here. Water is left out of the list because it can still
        // serve alone.
        for (MtlBase* unused : std::initializer_list<MtlBase*>{blend, vertexColours, foam})
            if (unused != nullptr)
                unused->DeleteThis();
        // The node has no material at this point, so CreateWaterMaterial does not return early and
        // can supply its own fallback.
        if (water != nullptr)
            node->SetMtl(water);
        else
            CreateWaterMaterial(node);
        return;
    }
    blend->SetName(MSTR(L"QK_Ocean_Mtl"));

    Texmap* cells = NewMap(kCellularMapClassID, L"QK_Ocean_FoamWeb");
    if (cells != nullptr) {
        // Sizes of the cells and the noise scale with L like the fog depth: at 100 units per metre
        // the cell size is 400 and the noise size 900.
        const float d = 0.027755294f;
        SetColourByName(cells, L"cellColor", Point3(0, 0, 0));
        SetColourByName(cells, L"divColor1", Point3(1, 1, 1));
        SetColourByName(cells, L"divColor2", Point3(d, d, d));
        for (auto [name, value] : {std::pair<const wchar_t*, float>{L"variation", 0.0f},
                                   {L"size", 4.0f * L},
                                   {L"spread", 1.8f},
                                   {L"lowThresh", 0.1f},
                                   {L"midThresh", 0.3f},
                                   {L"highThresh", 0.8f},
                                   {L"roughness", 0.0f},
                                   {L"smooth", 1.0f}})
            SetFloatByName(cells, name, value);
        SetIntByName(cells, L"type", 0);
        SetIntByName(cells, L"fractal", 1);
        SetIntByName(cells, L"iteration", 6);
        SetIntByName(cells, L"adaptive", 1);
    }
    Texmap* noise = NewMap(kNoiseMapClassID, L"QK_Ocean_FoamStreaks");
    if (noise != nullptr) {
        SetIntByName(noise, L"type", 1);
        for (auto [name, value] : {std::pair<const wchar_t*, float>{L"size", 9.0f * L},
                                   {L"phase", 0.0f},
                                   {L"levels", 7.0f},
                                   {L"thresholdLow", 0.15f},
                                   {L"thresholdHigh", 0.801f}})
            SetFloatByName(noise, name, value);
        SetColourByName(noise, L"color1", Point3(0, 0, 0));
        SetColourByName(noise, L"color2", Point3(1, 1, 1));
        // Without the cells the noise keeps whatever its second map slot holds by default and is
        // still used.
        if (cells != nullptr)
            SetMapByName(noise, L"map2", cells);
    }
    // The mask degrades in steps. Without vertex colours both lacy and crest stay null, so there
    // is no mask, tint or blend map. Without noise the vertex colours themselves act as lacy. With
    // both, lacy combines them, and crest is then merged in if it could be made.
    Texmap* lacy = vertexColours;
    if (vertexColours != nullptr && noise != nullptr)
        lacy = Combine(L"QK_Ocean_LacyFoamMask", vertexColours, noise, 3, 1.0f);
    Texmap* crest = vertexColours != nullptr
                        ? Combine(L"QK_Ocean_CrestCore", vertexColours, vertexColours, 3, 1.0f)
                        : nullptr;
    Texmap* mask = lacy;
    if (lacy != nullptr && crest != nullptr)
        mask = Combine(L"QK_Ocean_StormFoamMask", lacy, crest, 6, 0.2f);
    if (mask != nullptr) {
        // The mask is shared: it drives the colour mix in the foam's diffuse slot here and the
        // blend between water and foam below.
        if (Texmap* tint = NewMap(kMixMapClassID, L"QK_Ocean_FoamTint")) {
            SetColourByName(tint, L"color1", Point3(0.2509804f, 0.7215686f, 0.6666667f));
            SetColourByName(tint, L"color2", Point3(0.96f, 0.98f, 1.0f));
            SetMapByName(tint, L"mask", mask);
            SetIntByName(tint, L"useCurve", 1);
            SetFloatByName(tint, L"lower", 0.0f);
            SetFloatByName(tint, L"upper", 0.55f);
            SetMapByName(foam, L"texmap_diffuse", tint);
            SetIntByName(foam, L"texmap_diffuse_on", 1);
        }
    }
    SetMaterialByName(blend, L"baseMtl", water);
    SetFirstEntry(blend, L"coatMtl", foam);
    if (mask != nullptr)
        SetFirstEntry(blend, L"texmap_blend", mask);
    // Assigned last, once the whole tree is connected, so the node never shows a half-built
    // material.
    node->SetMtl(blend);
}

// Like its siblings below, writes the value at time 0 to each matching parameter and returns
// whether there was at least one. False therefore means the object is null or has no parameter of
// that name.
bool SetIntByName(MtlBase* object, const std::wstring& name, int value) {
    return ForEachNamed(object, name, [&](IParamBlock2* b, const ParamDef& d) {
               b->SetValue(d.ID, 0, value);
           }) > 0;
}

bool SetFloatByName(MtlBase* object, const std::wstring& name, float value) {
    return ForEachNamed(object, name, [&](IParamBlock2* b, const ParamDef& d) {
               b->SetValue(d.ID, 0, value);
           }) > 0;
}

bool SetColourByName(MtlBase* object, const std::wstring& name, const Point3& value) {
    return ForEachNamed(object, name, [&](IParamBlock2* b, const ParamDef& d) {
               b->SetValue(d.ID, 0, Color(value.x, value.y, value.z));
           }) > 0;
}

// Passing null empties the slot, which MoveLegacyColorsMap uses to clear the fog map.
bool SetMapByName(MtlBase* object, const std::wstring& name, Texmap* value) {
    return ForEachNamed(object, name, [&](IParamBlock2* b, const ParamDef& d) {
               b->SetValue(d.ID, 0, value);
           }) > 0;
}

bool SetMaterialByName(MtlBase* object, const std::wstring& name, Mtl* value) {
    return ForEachNamed(object, name, [&](IParamBlock2* b, const ParamDef& d) {
               b->SetValue(d.ID, 0, value);
           }) > 0;
}

// Returns null when the V-Ray class cannot be created, and callers choose their own substitute.
// The core interface has to exist, as it is used unchecked.
Mtl* CreateVRayMaterial(const std::wstring& name, const VRayMtlSettings& settings) {
    auto* m = static_cast<Mtl*>(
        GetCOREInterface()->CreateInstance(MATERIAL_CLASS_ID, VUtils::kVRayMtlClassID));
    if (m == nullptr)
        return nullptr;
    m->SetName(MSTR(name));
    // The preset goes in before the individual settings, so whatever it changes, the explicit
    // values written afterwards stand. Preset 0 means the parameter is not touched.
    if (settings.preset != 0)
        SetIntByName(m, L"preset", settings.preset);
    ApplySettings(m, settings);
    return m;
}

void CreateWaterMaterial(INode* node) {
    if (node == nullptr || node->GetMtl() != nullptr)
        return;
    Mtl* m = CreateVRayMaterial(kWaterName, kWaterSettings);
    if (m == nullptr) {
        m = NewDefaultStdMat();
        if (m == nullptr)
            return;
        m->SetName(MSTR(kWaterName));
        SetColourByName(m, L"diffuse", Point3(0.05f, 0.25f, 0.4f));
        SetFloatByName(m, L"glossiness", 0.35f);
        SetFloatByName(m, L"opacity", 0.9f);
    }
    node->SetMtl(m);
}

// Depth-first search that returns the first map with exactly the colours name. Callers start at
// depth 0; the limit of 12 ends the recursion even if the material tree contains a loop.
Texmap* FindLiquidColorsMap(MtlBase* object, int depth) {
    if (object == nullptr || depth > 12)
        return nullptr;
    if (object->SuperClassID() == TEXMAP_CLASS_ID &&
        std::wstring_view(object->GetName().data()) == kColorsMapName)
        return static_cast<Texmap*>(object);
    // A material's own maps are searched before its sub-materials, so a map directly on it wins
    // over one nested deeper.
    if (object->SuperClassID() == MATERIAL_CLASS_ID) {
        auto* m = static_cast<Mtl*>(object);
        for (int i = 0; i < m->NumSubTexmaps(); ++i)
            if (Texmap* hit = FindLiquidColorsMap(m->GetSubTexmap(i), depth + 1))
                return hit;
        for (int i = 0; i < m->NumSubMtls(); ++i)
            if (Texmap* hit = FindLiquidColorsMap(m->GetSubMtl(i), depth + 1))
                return hit;
    } else if (auto* map = dynamic_cast<ParamTexmap*>(object)) {
        for (int i = 0; i < map->NumSubTexmaps(); ++i)
            if (Texmap* hit = FindLiquidColorsMap(map->GetSubTexmap(i), depth + 1))
                return hit;
    }
    return nullptr;
}

// Reads the colours back from the map on the node. Without a node, a map or a list in it, the
// defaults of LiquidColors are returned, as the null-tolerant lookups all end in a null block.
LiquidColors GetLiquidColors(INode* node, TimeValue t) {
    LiquidColors out;
    Texmap* map = node != nullptr ? FindLiquidColorsMap(node->GetMtl(), 0) : nullptr;
    auto [block, id] = FirstNamed(map, L"mapList");
    if (block == nullptr)
        return out;
    // The result has four colours, so longer lists are cut; a shorter list leaves the remaining
    // defaults.
    const int n = std::min(block->Count(id), 4);
    for (int k = 0; k < n; ++k) {
        Texmap* entry = block->GetTexmap(id, t, k);
        // An empty entry keeps its default colour, whereas an entry that is a map without a solid
        // colour is reported as mid grey below.
        if (entry == nullptr)
            continue;
        auto [colourBlock, colourId] = FirstNamed(entry, L"solidcolor");
        if (colourBlock == nullptr) {
            out.c[k] = VUtils::Vector(0.5f, 0.5f, 0.5f);
            continue;
        }
        const Color c = colourBlock->GetColor(colourId, t);
        out.c[k] = VUtils::Vector(c.r, c.g, c.b);
    }
    return out;
}

std::wstring LiquidColourSeedsText(const LiquidColors& seeds) {
    std::wstring text;
    for (int k = 0; k < 4; ++k) {
        const VUtils::Vector& c = seeds.c[k];
        // Yields four script colours joined by commas; a first seed of (1, 0.5, 0) starts the text
        // with "color 255 128 0,color ".
        text += (k ? L",color " : L"color ") + std::to_wstring(ColourByte(c.x)) + L" " +
                std::to_wstring(ColourByte(c.y)) + L" " + std::to_wstring(ColourByte(c.z));
    }
    return text;
}

void ApplyLiquidColorsMap(Mtl* material, IParamBlock2* simulatorBlock, TimeValue t) {
    if (material == nullptr)
        return;
    LiquidColors seeds;
    // The first liquid source with a given colour number decides that seed, even when it is white.
    // If sources 0 and 1 both use number 2 and are white and red, seed 2 keeps its default and the
    // red is ignored. Numbers index these four entries directly, so they have to be 0 to 3.
    bool decided[4] = {false, false, false, false};
    const int n = simulatorBlock != nullptr ? simulatorBlock->Count(kSimSources) : 0;
    for (int i = 0; i < n; ++i) {
        IParamBlock2* sb = SourceBlockAt(simulatorBlock, i, t);
        if (sb == nullptr)
            continue;
        const int number = GetSourceColorNumber(sb, t);
        if (decided[number])
            continue;
        decided[number] = true;
        const Color c = sb->GetColor(kSrcLiquidColor, t);
        if (!IsWhite(Point3(c.r, c.g, c.b)))
            seeds.c[number] = VUtils::Vector(c.r, c.g, c.b);
    }
    // Only numbers are spliced into the script: the handle and the bytes.
    const std::wstring handle = std::to_wstring(GetHandleByAnim(material));
    std::wstring script = kLiquidColorsScriptTemplate;
    for (auto [key, value] :
         {std::pair<std::wstring, std::wstring>{L"@MTL@", handle},
          std::pair<std::wstring, std::wstring>{L"@SEEDS@", LiquidColourSeedsText(seeds)}})
        for (size_t at = script.find(key); at != std::wstring::npos;
             at = script.find(key, at + value.size()))
            script.replace(at, key.size(), value);
    ExecuteMAXScriptScript(script.c_str(), MAXScript::ScriptSource::Dynamic, TRUE);
}

// Called with the simulator's block, it has three outcomes: the current material stays (or plain
// water is created) when no source asks for more, the water material alone carries the colours, or
// a multi material gives each source its slot.
void SetupLiquidMaterial(INode* node, IParamBlock2* block, TimeValue t) {
    if (node == nullptr || block == nullptr)
        return;
    const int n = block->Count(kSimSources);
    // Indexed like the source list, not just the liquid sources; other entries stay null and later
    // get the water material.
    std::vector<Mtl*> sourceMaterials(static_cast<size_t>(std::max(n, 0)), nullptr);
    bool anyMaterial = false, needColours = false;
    int firstNumber = -1;
    for (int i = 0; i < n; ++i) {
        IParamBlock2* sb = SourceBlockAt(block, i, t);
        if (sb == nullptr)
            continue;
        sourceMaterials[i] = sb->GetMtl(kSrcLiquidMaterial, t);
        anyMaterial = anyMaterial || sourceMaterials[i] != nullptr;
        const int number = GetSourceColorNumber(sb, t);
        // Differing colour numbers mean colours can mix, and so does any non-white colour below.
        // Numbers 0, 0, 1 set the flag; a single white source with number 2 does not.
        if (firstNumber >= 0 && number != firstNumber)
            needColours = true;
        if (firstNumber < 0)
            firstNumber = number;
        const Color c = sb->GetColor(kSrcLiquidColor, t);
        if (!IsWhite(Point3(c.r, c.g, c.b)))
            needColours = true;
    }
    Mtl* current = node->GetMtl();
    auto* multi = dynamic_cast<MultiMtl*>(current);
    // Only the multi material made here, known by class and exact name, is rebuilt. A multi
    // material of the user's is treated like any other single material and its slots are not
    // changed.
    if (multi != nullptr &&
        (current->ClassID() != kMultiMaterialClassID || !NamedExactly(current, kMultiName)))
        multi = nullptr;
    // Has to come before the tests of the refraction slot, which would otherwise miss a map still
    // in the legacy fog slot.
    MoveLegacyColorsMap(current);
    if (!anyMaterial && !needColours && multi == nullptr) {
        // A liquid never renders without a material.
        if (current == nullptr)
            CreateWaterMaterial(node);
        // A colours map already in use is refreshed even if no source needs colours now, so that
        // it follows the sources back to white. When the water was just created, current is still
        // null and the test fails.
        if (NamedExactly(MapNamed(current, L"texmap_refraction"), kColorsMapName))
            ApplyLiquidColorsMap(current, block, t);
        return;
    }
    Mtl* water = nullptr;
    if (multi != nullptr) {
        // The water is searched by name because source materials may fill the leading slots; slot
        // 0 is the fallback when no slot has that name.
        for (int i = 0; i < multi->NumSubMtls() && water == nullptr; ++i)
            if (NamedExactly(multi->GetSubMtl(i), kWaterName))
                water = multi->GetSubMtl(i);
        if (water == nullptr)
            water = multi->GetSubMtl(0);
    } else {
        water = current;
    }
    if (water == nullptr) {
        CreateWaterMaterial(node);
        water = node->GetMtl();
    }
    MoveLegacyColorsMap(water);
    Texmap* refraction = MapNamed(water, L"texmap_refraction");
    // A map already present is refreshed in any material, but a new one is added only to our own
    // water material with a free refraction slot, so a material chosen by the user does not gain
    // one.
    if (NamedExactly(refraction, kColorsMapName) ||
        (needColours && NamedExactly(water, kWaterName) && refraction == nullptr)) {
        ApplyLiquidColorsMap(water, block, t);
        ApplyFogColourRule(water);
    }
    if (!anyMaterial) {
        // With no source material left, a former multi material is dropped and the node goes back
        // to the water alone.
        if (node->GetMtl() != water)
            node->SetMtl(water);
        return;
    }
    if (multi == nullptr) {
        multi = NewDefaultMultiMtl();
        if (multi == nullptr)
            return;
        multi->SetName(MSTR(kMultiName));
    }
    // Slot i belongs to source i, and at least one slot exists even for an empty list. With source
    // materials A, none, B the slots become A, water under the name "Source", and B.
    multi->SetNumSubMtls(std::max(n, 1));
    for (int i = 0; i < std::max(n, 1); ++i) {
        Mtl* m = i < n ? sourceMaterials[i] : nullptr;
        multi->SetSubMtlAndName(i, m != nullptr ? m : water,
                                m != nullptr ? m->GetName() : MSTR(L"Source"));
    }
    // A reused multi material was updated in place, so it is not assigned to the node again.
    if (node->GetMtl() != multi)
        node->SetMtl(multi);
}
