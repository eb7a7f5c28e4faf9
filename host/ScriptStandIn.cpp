/*
 * Recognises one fixed script by matching it against a template, reads the material handle and
 * four colours out of its holes, and makes the same scene changes directly. AnswerScript drives
 * this: a text that does not match counts as a success without effect, while a matching text with
 * malformed values, or a scene lacking the expected parameters, is a failure. Values are parsed in
 * full before the scene is touched. Parameters are reached by name through Find, whose empty
 * result stands for a missing object as well as a missing parameter.
 */
#include "host/ScriptStandIn.h"

#include <cwchar>
#include <limits>

#include "platform/max/Interface.h"
#include "platform/max/ParamMaterials.h"
#include "platform/win32/FilePath.h"
#include "render/LiquidColorsScript.h"

namespace host {
namespace {

// A property of a material or map as a script reaches it: by name, without
// regard to case.
struct Property {
    // Null when nothing was found; callers test this before using `id`.
    IParamBlock2* block = nullptr;
    ParamID id = -1;
};

// A null object skips the loop and gives the empty Property, so callers can pass a failed cast or
// a failed creation straight in. The first match in block order wins.
Property Find(MtlBase* object, const wchar_t* name) {
    for (int b = 0; object != nullptr && b < object->NumParamBlocks(); ++b) {
        IParamBlock2* block = object->GetParamBlock(b);
        if (block == nullptr)
            continue;
        ParamBlockDesc2* desc = block->GetDesc();
        for (int k = 0; k < desc->Count(); ++k)
            if (_wcsicmp(desc->ParamAt(k).int_name.c_str(), name) == 0)
                return {block, desc->ParamAt(k).ID};
    }
    return {};
}

// A whole number of at most `digits` digits no larger than `most`.
bool ReadNumber(const std::wstring& text, size_t& at, size_t digits, uint64_t most, uint64_t& out) {
    const size_t start = at;
    out = 0;
    while (at < text.size() && text[at] >= L'0' && text[at] <= L'9' && at - start < digits) {
        out = out * 10 + static_cast<uint64_t>(text[at] - L'0');
        ++at;
    }
    // The last test refuses a number cut short by the digit limit: with `digits` 3, "1234" stops
    // after "123" and fails because a digit follows. An empty run fails too, and "256" fails when
    // `most` is 255.
    return at > start && out <= most && (at == text.size() || text[at] < L'0' || text[at] > L'9');
}

// "color R G B" four times, joined by ",", each channel 0..255.
bool ReadSeeds(const std::wstring& text, Color seeds[4]) {
    size_t at = 0;
    for (int k = 0; k < 4; ++k) {
        const std::wstring lead = k == 0 ? L"color " : L",color ";
        if (text.compare(at, lead.size(), lead) != 0)
            return false;
        at += lead.size();
        float channel[3];
        for (int c = 0; c < 3; ++c) {
            uint64_t value = 0;
            // For the second and third channel the separating space is consumed here, before the
            // number is read. "color 255 0 51" becomes (1, 0, 0.2).
            if ((c > 0 && (at >= text.size() || text[at++] != L' ')) ||
                !ReadNumber(text, at, 3, 255, value))
                return false;
            channel[c] = static_cast<float>(value) / 255.0f;
        }
        seeds[k] = Color(channel[0], channel[1], channel[2]);
    }
    // Anything left after the fourth colour refuses the whole text.
    return at == text.size();
}

Texmap* NewMap(const Class_ID& id, const std::wstring& name) {
    auto* map = static_cast<Texmap*>(GetCOREInterface()->CreateInstance(TEXMAP_CLASS_ID, id));
    if (map != nullptr)
        map->SetName(MSTR(name));
    return map;
}

// What the liquid colours script does, step by step; false where the script
// would stop with an error (what it did up to there stays, as in a script).
bool BuildLiquidColorsMap(uint64_t handle, const Color seeds[4]) {
    auto* m = dynamic_cast<Mtl*>(GetAnimByHandle(handle));
    // This lookup also covers a handle that names no material, since the cast then gives null.
    const Property slot = Find(m, L"texmap_refraction");
    if (slot.block == nullptr)
        return false;
    Texmap* tx = slot.block->GetTexmap(slot.id, 0);
    // Class and name together identify a map built by an earlier call. Such a map is kept with the
    // colours it has; `seeds` count only when a new one is built. Any other map in the slot is
    // replaced.
    const bool present = tx != nullptr && tx->ClassID() == kCompositeMapClassID &&
                         std::wstring_view(tx->GetName().data()) == L"QK_Liquid_Colors";
    if (!present) {
        RegisterStandardMaterialClasses();
        Texmap* comp = NewMap(kCompositeMapClassID, L"QK_Liquid_Colors");
        const Property layers = Find(comp, L"mapList"), masks = Find(comp, L"mask");
        if (layers.block == nullptr)
            return false;
        // The lists must have their four entries before the loop stores into them by index.
        layers.block->SetCount(layers.id, 4);
        // The layers' masks go with the layers.
        if (masks.block != nullptr)
            masks.block->SetCount(masks.id, 4);
        for (int k = 1; k <= 4; ++k) {
            const std::wstring name = L"Color " + std::to_wstring(k);
            Texmap* cm = NewMap(kColorMapClassID, name);
            const Property colour = Find(cm, L"solidcolor");
            if (colour.block == nullptr)
                return false;
            colour.block->SetValue(colour.id, 0, seeds[k - 1]);
            layers.block->SetValue(layers.id, 0, cm, k - 1);
            // The first layer gets no mask. Layers 2 to 4 each get a vertex colour map whose "map"
            // value equals the layer number, stored at the zero-based index: layer 3 reads 3 and
            // sits at index 2.
            if (k > 1) {
                Texmap* vc = NewMap(kVertexColorMapClassID, name + L" Mask");
                const Property channel = Find(vc, L"map");
                if (channel.block == nullptr || masks.block == nullptr)
                    return false;
                channel.block->SetValue(channel.id, 0, k);
                masks.block->SetValue(masks.id, 0, vc, k - 1);
            }
        }
        // The composite goes into the slot only once all its layers are filled, so a failure above
        // leaves the material's slot as it was.
        slot.block->SetValue(slot.id, 0, comp);
    }
    const Property on = Find(m, L"texmap_refraction_on");
    if (on.block == nullptr)
        return false;
    on.block->SetValue(on.id, 0, 1);
    return true;
}

}  // namespace

// Alternates between comparing a literal piece and taking a hole. With the template "a=@X@;" and
// digits allowed, "a=12;" gives the one hole "12". A hole may come out empty, so callers must
// check its contents.
bool MatchScriptTemplate(const std::wstring& templateText, const std::wstring& text,
                         const std::wstring& allowed, std::vector<std::wstring>& holes) {
    holes.clear();
    size_t t = 0, at = 0;
    while (t < templateText.size()) {
        const size_t hole = templateText.find(L'@', t);
        const size_t holeEnd =
            hole == std::wstring::npos ? hole : templateText.find(L'@', hole + 1);
        // An "@" without a partner is no hole: the rest of the template is then compared as
        // literal text.
        const size_t literalEnd = holeEnd == std::wstring::npos ? templateText.size() : hole;
        const size_t length = literalEnd - t;
        if (text.compare(at, length, templateText, t, length) != 0)
            return false;
        at += length;
        if (holeEnd == std::wstring::npos)
            break;
        // The hole holds the longest run of allowed characters.
        const size_t end = text.find_first_not_of(allowed, at);
        // There is no backtracking, so a literal after a hole must not begin with an allowed
        // character: "@N@0" cannot match "120", because the hole takes all three digits.
        holes.push_back(text.substr(at, (end == std::wstring::npos ? text.size() : end) - at));
        at += holes.back().size();
        t = holeEnd + 1;
    }
    return at == text.size();
}

bool AnswerScript(const std::wstring& script, FPValue& result) {
    // Set before anything is checked, so the result holds true on every way out; failure is told
    // by the return value alone.
    result.LoadBool(true);
    std::vector<std::wstring> holes;
    if (!MatchScriptTemplate(kLiquidColorsScriptTemplate, script, L"0123456789color ,", holes) ||
        holes.size() != 2)
        return true;
    size_t at = 0;
    uint64_t handle = 0;
    Color seeds[4];
    // Nineteen digits at most stay below 10^19, which fits in 64 bits, so the sum in ReadNumber
    // cannot wrap. The check of `at` refuses the letters, spaces and commas that the shared set of
    // allowed characters lets into the handle's hole.
    if (!ReadNumber(holes[0], at, 19, std::numeric_limits<uint64_t>::max(), handle) ||
        at != holes[0].size() || !ReadSeeds(holes[1], seeds))
        return false;
    return BuildLiquidColorsMap(handle, seeds);
}

void InstallScriptStandIn() {
    SetMAXScriptResponder(AnswerScript);
}

}  // namespace host
