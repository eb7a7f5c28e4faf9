/*
 * Builds material and texture map classes from plain parameter lists and creates their objects.
 * RegisterParamClass turns a list into a descriptor and puts it in the class directory, through
 * which CreateInstance finds it and Create picks the object type. Each object keeps its values in
 * a parameter block held as reference 0, and sub-materials and sub-maps are read from that block
 * by slot number. Two tables private to this code hold the descriptors, which it owns, and the
 * object handles, which it doesn't.
 */
#include "platform/max/ParamMaterials.h"

#include <map>
#include <memory>
#include <type_traits>

#include "platform/max/Interface.h"

namespace {

// The super class is part of the key, so a material and a map may share a class id without
// clashing.
struct ClassKey {
    SClass_ID superClass;
    ULONG a, b;
    bool operator<(const ClassKey& o) const {
        return std::tie(superClass, a, b) < std::tie(o.superClass, o.a, o.b);
    }
};

// Being a local static, the table is built on first use, so classes can be registered during
// static initialisation. Entries are never erased, which keeps the raw pointers held by the
// directory and by live objects valid.
std::map<ClassKey, std::unique_ptr<ParamClassDesc>>& Classes() {
    static std::map<ClassKey, std::unique_ptr<ParamClassDesc>> classes;
    return classes;
}

std::map<uint64_t, Animatable*>& Handles() {
    static std::map<uint64_t, Animatable*> handles;
    return handles;
}

}  // namespace

ParamClassDesc::ParamClassDesc(SClass_ID superClass, Class_ID id, std::wstring name,
                               const std::vector<ParamSpec>& params)
    : superClass_(superClass), id_(id), name_(std::move(name)) {
    block_ = std::make_unique<ParamBlockDesc2>(0, L"parameters", 0, this, 0);
    // A parameter's id is its position in the list, so inserting one in the middle shifts the ids
    // after it. The flags of 0 make the parameters non-animatable.
    ParamID pid = 0;
    for (const ParamSpec& p : params) {
        ParamDefBuilder b = block_->AddParam(pid++, p.name.c_str(), p.type, 0, 0);
        const ParamType2 base = base_type(p.type);
        // Tables are tested first because their base type could match a later branch, and they
        // take a size in place of a default. Integers and booleans share the float field, so 1.0f
        // becomes 1. Material and map parameters get no default.
        if (is_tab(p.type))
            b.TabSize(p.tabSize);
        else if (base == TYPE_RGBA || base == TYPE_POINT3)
            b.Default(p.colour);
        else if (base == TYPE_INT || base == TYPE_BOOL)
            b.Default(static_cast<int>(p.number));
        else if (base == TYPE_FLOAT)
            b.Default(p.number);
    }
}

void* ParamClassDesc::Create(BOOL) {
    // The multi-material is itself a material, so its test must come before the general one. Any
    // other super class yields a texture map.
    if (id_ == kMultiMaterialClassID && superClass_ == MATERIAL_CLASS_ID)
        return new MultiMtl(this);
    if (superClass_ == MATERIAL_CLASS_ID)
        return new ParamMtl(this);
    return new ParamTexmap(this);
}

// Repeated calls are harmless: an existing key returns its first descriptor and ignores the new
// name and parameters. The directory is checked separately, so a class taken out by
// UnregisterParamClass goes back in with the same descriptor.
ParamClassDesc* RegisterParamClass(SClass_ID superClass, Class_ID id, const std::wstring& name,
                                   const std::vector<ParamSpec>& params) {
    auto& slot = Classes()[{superClass, id.PartA(), id.PartB()}];
    if (!slot) {
        slot = std::make_unique<ParamClassDesc>(superClass, id, name, params);
    }
    if (ClassDirectory::Get().Find(superClass, id) == nullptr)
        ClassDirectory::Get().Add(slot.get());
    return slot.get();
}

void UnregisterParamClass(SClass_ID superClass, Class_ID id) {
    auto it = Classes().find({superClass, id.PartA(), id.PartB()});
    if (it == Classes().end())
        return;
    ClassDirectory& dir = ClassDirectory::Get();
    // The directory is rebuilt without this class, with the others in their old order. The
    // descriptor stays in Classes(), since existing objects still point to it.
    std::vector<ClassDesc*> keep;
    for (int i = 0; i < dir.Count(); ++i)
        if (dir.At(i) != it->second.get())
            keep.push_back(dir.At(i));
    dir.Clear();
    for (ClassDesc* d : keep)
        dir.Add(d);
}

// The block is attached through the reference system, which stores it by way of SetReference, so
// block_ is not assigned here.
template <class Base>
ParamObject<Base>::ParamObject(ParamClassDesc* desc) : desc_(desc) {
    this->ReplaceReference(0, CreateParameterBlock2(desc->Block(), this));
}

template <class Base>
ParamObject<Base>::~ParamObject() {
    // The handle goes first, so that a lookup can't return an object being destroyed. The
    // references must be dropped here rather than in a base destructor, where calls would no
    // longer reach this class's GetReference and SetReference.
    ReleaseAnimHandle(this);
    this->DeleteAllRefs();
}

template <class Base>
RefTargetHandle ParamObject<Base>::GetReference(int i) {
    return i == 0 ? block_ : nullptr;
}

template <class Base>
void ParamObject<Base>::SetReference(int i, RefTargetHandle target) {
    // The cast is unchecked: reference 0 must be a parameter block or null.
    if (i == 0)
        block_ = static_cast<IParamBlock2*>(target);
}

// Numbers the values of one base type in a single run, with each table entry counted as a slot.
// For a composite map with 3 maps and 2 masks, slots 0 to 2 are entries of parameter 0, and slots
// 3 and 4 are entries 0 and 1 of parameter 1. The list is built afresh on each call, so it follows
// changes of table size.
template <class Base>
std::vector<std::pair<ParamID, int>> ParamObject<Base>::Slots(ParamType2 base) {
    std::vector<std::pair<ParamID, int>> out;
    if (block_ == nullptr)
        return out;
    ParamBlockDesc2* d = block_->GetDesc();
    for (int k = 0; k < d->Count(); ++k) {
        const ParamDef& def = d->ParamAt(k);
        if (base_type(def.type) != base)
            continue;
        const int n = is_tab(def.type) ? block_->Count(def.ID) : 1;
        for (int j = 0; j < n; ++j)
            out.emplace_back(def.ID, j);
    }
    return out;
}

// The template's member bodies are in this source file, so other code links against these two
// instantiations. A further base class would need its own line here.
template class ParamObject<Mtl>;
template class ParamObject<Texmap>;

namespace {

// The value of slot i of a list of (parameter, table index) slots, or null.
template <class T>
T* SlotValue(IParamBlock2* block, const std::vector<std::pair<ParamID, int>>& slots, int i) {
    // Slots returns an empty list for a null block, so this test also keeps the block from being
    // dereferenced then.
    if (i < 0 || i >= static_cast<int>(slots.size()))
        return nullptr;
    if constexpr (std::is_same_v<T, Mtl>)
        return block->GetMtl(slots[i].first, 0, slots[i].second);
    else
        return block->GetTexmap(slots[i].first, 0, slots[i].second);
}

template <class T>
void SetSlotValue(IParamBlock2* block, const std::vector<std::pair<ParamID, int>>& slots, int i,
                  T* value) {
    if (i >= 0 && i < static_cast<int>(slots.size()))
        block->SetValue(slots[i].first, 0, value, slots[i].second);
}

}  // namespace

Mtl* ParamMtl::GetSubMtl(int i) {
    return SlotValue<Mtl>(block_, Slots(TYPE_MTL), i);
}

void ParamMtl::SetSubMtl(int i, Mtl* m) {
    SetSlotValue(block_, Slots(TYPE_MTL), i, m);
}

Texmap* ParamMtl::GetSubTexmap(int i) {
    return SlotValue<Texmap>(block_, Slots(TYPE_TEXMAP), i);
}

void ParamMtl::SetSubTexmap(int i, Texmap* m) {
    SetSlotValue(block_, Slots(TYPE_TEXMAP), i, m);
}

Texmap* ParamTexmap::GetSubTexmap(int i) {
    return SlotValue<Texmap>(block_, Slots(TYPE_TEXMAP), i);
}

// The material table and the names are resized together, because SetSubMtlAndName uses one index
// for both. A negative count is treated as 0, and added slots start with empty names.
void MultiMtl::SetNumSubMtls(int n) {
    block_->SetCount(0, std::max(n, 0));
    slotNames_.resize(static_cast<size_t>(std::max(n, 0)));
}

void MultiMtl::SetSubMtlAndName(int i, Mtl* m, const MSTR& name) {
    if (i < 0 || i >= block_->Count(0))
        return;
    block_->SetValue(0, 0, m, i);
    slotNames_[i] = name;
}

MSTR MultiMtl::GetSubMtlSlotName(int i) const {
    return i >= 0 && i < static_cast<int>(slotNames_.size()) ? slotNames_[i] : MSTR();
}

// Values left out of a list take the defaults of ParamSpec. Colours pass 0 for the number only to
// reach the colour field after it. The order of each list fixes the parameter ids and the slot
// order of its maps.
void RegisterStandardMaterialClasses() {
    RegisterParamClass(MATERIAL_CLASS_ID, kStandardMaterialClassID, L"Standard",
                       {{L"diffuse", TYPE_RGBA, 0, {0.5f, 0.5f, 0.5f}},
                        {L"glossiness", TYPE_FLOAT, 0.1f},
                        {L"opacity", TYPE_FLOAT, 1.0f},
                        {L"diffuseMap", TYPE_TEXMAP}});
    // Parameter 0 is the slot list (MultiMtl relies on it).
    RegisterParamClass(MATERIAL_CLASS_ID, kMultiMaterialClassID, L"Multimaterial",
                       {{L"materialList", TYPE_MTL_TAB}});
    RegisterParamClass(TEXMAP_CLASS_ID, kCompositeMapClassID, L"CompositeTexturemap",
                       {{L"mapList", TYPE_TEXMAP_TAB}, {L"mask", TYPE_TEXMAP_TAB}});
    RegisterParamClass(TEXMAP_CLASS_ID, kColorMapClassID, L"ColorMap",
                       {{L"solidcolor", TYPE_RGBA, 0, {0.5f, 0.5f, 0.5f}}, {L"map", TYPE_TEXMAP}});
    RegisterParamClass(TEXMAP_CLASS_ID, kVertexColorMapClassID, L"Vertex_Color",
                       {{L"map", TYPE_INT, 0.0f}});
    RegisterParamClass(TEXMAP_CLASS_ID, kCellularMapClassID, L"Cellular",
                       {{L"cellColor", TYPE_RGBA},
                        {L"divColor1", TYPE_RGBA},
                        {L"divColor2", TYPE_RGBA},
                        {L"variation", TYPE_FLOAT},
                        {L"size", TYPE_FLOAT, 5.0f},
                        {L"spread", TYPE_FLOAT, 0.5f},
                        {L"lowThresh", TYPE_FLOAT},
                        {L"midThresh", TYPE_FLOAT, 0.5f},
                        {L"highThresh", TYPE_FLOAT, 1.0f},
                        {L"type", TYPE_INT},
                        {L"fractal", TYPE_BOOL},
                        {L"iteration", TYPE_FLOAT, 3.0f},
                        {L"roughness", TYPE_FLOAT},
                        {L"smooth", TYPE_FLOAT},
                        {L"adaptive", TYPE_BOOL, 1.0f}});
    // The two maps are parameters 8 and 9, so sub-map 0 is map1 and sub-map 1 is map2.
    RegisterParamClass(TEXMAP_CLASS_ID, kNoiseMapClassID, L"Noise",
                       {{L"type", TYPE_INT},
                        {L"size", TYPE_FLOAT, 25.0f},
                        {L"phase", TYPE_FLOAT},
                        {L"levels", TYPE_FLOAT, 3.0f},
                        {L"thresholdLow", TYPE_FLOAT},
                        {L"thresholdHigh", TYPE_FLOAT, 1.0f},
                        {L"color1", TYPE_RGBA},
                        {L"color2", TYPE_RGBA, 0, {1, 1, 1}},
                        {L"map1", TYPE_TEXMAP},
                        {L"map2", TYPE_TEXMAP}});
    RegisterParamClass(TEXMAP_CLASS_ID, kMixMapClassID, L"Mix",
                       {{L"color1", TYPE_RGBA},
                        {L"color2", TYPE_RGBA, 0, {1, 1, 1}},
                        {L"mask", TYPE_TEXMAP},
                        {L"useCurve", TYPE_BOOL},
                        {L"lower", TYPE_FLOAT, 0.3f},
                        {L"upper", TYPE_FLOAT, 0.7f}});
}

Mtl* NewDefaultStdMat() {
    // The class must be in the directory before CreateInstance looks for it. Calling this each
    // time costs only lookups once the classes exist.
    RegisterStandardMaterialClasses();
    return static_cast<Mtl*>(
        GetCOREInterface()->CreateInstance(MATERIAL_CLASS_ID, kStandardMaterialClassID));
}

MultiMtl* NewDefaultMultiMtl() {
    RegisterStandardMaterialClasses();
    // The cast holds because Create makes a MultiMtl for exactly this pair of super class and
    // class id.
    return static_cast<MultiMtl*>(
        GetCOREInterface()->CreateInstance(MATERIAL_CLASS_ID, kMultiMaterialClassID));
}

// An object gets its handle the first time it is asked for and keeps it until released. Null gives
// 0, which is never handed out. The search by object walks the whole table.
uint64_t GetHandleByAnim(Animatable* anim) {
    if (anim == nullptr)
        return 0;
    for (const auto& [handle, a] : Handles())
        if (a == anim)
            return handle;
    // Above 32 bits, so a handle never fits a narrower type by accident.
    static uint64_t next = (uint64_t{1} << 32) + 1;
    // The first handle is 4294967297. The counter only rises, so the number of a released object
    // is not given to another.
    Handles()[next] = anim;
    return next++;
}

// Unknown and released handles give null. The table does not keep objects alive; the destructor of
// ParamObject removes its own entry.
Animatable* GetAnimByHandle(uint64_t handle) {
    auto it = Handles().find(handle);
    return it == Handles().end() ? nullptr : it->second;
}

// Removes by object, not by handle, and does nothing for an object that never had one.
void ReleaseAnimHandle(Animatable* anim) {
    std::erase_if(Handles(), [&](const auto& entry) { return entry.second == anim; });
}
