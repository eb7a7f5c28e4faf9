/*
 * Holds typed, optionally animated parameter values in slots laid out by a descriptor, and exposes
 * the object-valued ones as numbered references. The descriptor is filled through AddParam and its
 * chained builder before blocks are made, because a block sizes its slots from it. Typed setters
 * convert to PB2Value and go through Store, which validates, writes a value or key, records undo,
 * then notifies dependents and parameter maps; numeric and object reads go through Fetch. Table
 * edits keep the same order: snapshot, change, undo record, notification. Process-wide animate
 * switches decide whether Store creates keys.
 */
#include "platform/max/ParamBlock2.h"

#include <algorithm>
#include <cmath>

#include "platform/max/ClassDesc.h"
#include "platform/max/Hold.h"
#include "platform/max/KeyOrder.h"
#include "platform/max/Mtl.h"
#include "platform/max/Node.h"
#include "platform/max/ParamMap2.h"

namespace {

// The mode is a flag but suspension is a count: one AnimateOff undoes two AnimateOn calls, while
// two SuspendAnimate calls need two ResumeAnimate calls.
int gAnimateMode = 0;
int gAnimateSuspend = 0;

// Linear between keys for numbers, points and colours; integers and booleans
// hold the earlier key's value until the next key.
PB2Value Interpolate(ParamType2 type, const PB2Value& a, const PB2Value& b, float u) {
    // Starting from the earlier key is what makes the non-blended types hold. For float types just
    // f is blended, so i still carries the earlier key's number and must not be read.
    PB2Value out = a;
    if (IsFloatLike(type))
        out.f = KeyBlend(a.f, b.f, u);
    if (IsPointLike(type))
        out.SetPoint(KeyBlend(a.Point(), b.Point(), u));
    return out;
}

// Needs a non-empty list sorted by time, since it reads front and back directly and then searches
// by halves. It narrows the caller's interval instead of replacing it, so several reads can share
// one.
PB2Value ValueAtKeys(ParamType2 type, const std::vector<ParamKey>& keys, TimeValue t,
                     Interval& valid) {
    // Outside the keyed range the value is constant, so validity runs to infinity on that side. A
    // list with a single key is handled entirely by this test and the next.
    if (t <= keys.front().time) {
        valid &= Interval(TIME_NegInfinity, keys.front().time);
        return keys.front().value;
    }
    if (t >= keys.back().time) {
        valid &= Interval(keys.back().time, TIME_PosInfinity);
        return keys.back().value;
    }
    // Here t lies strictly between the first and last key, so next is neither begin nor end and
    // prev exists. Keys at 0, 10 and 20 with t = 10 give next = 20 and prev = 10.
    auto next = std::upper_bound(keys.begin(), keys.end(), t,
                                 [](TimeValue time, const ParamKey& k) { return time < k.time; });
    auto prev = next - 1;
    if (IsFloatLike(type) || IsPointLike(type)) {
        // A blended value can differ one tick later, so the result holds for t alone.
        valid &= Interval(t, t);
    } else {
        // A held value lasts until the tick before the next key: with keys at 10 and 20, a read at
        // 12 is valid from 10 to 19.
        valid &= Interval(prev->time, next->time - 1);
    }
    return Interpolate(type, prev->value, next->value, KeyFraction(prev->time, next->time, t));
}

// Keeps the list sorted with at most one key per time, which ValueAtKeys relies on. A key already
// at t is overwritten; otherwise the new one goes in at the lower-bound position.
void SetKey(std::vector<ParamKey>& keys, TimeValue t, const PB2Value& v) {
    auto it = std::lower_bound(keys.begin(), keys.end(), t,
                               [](const ParamKey& k, TimeValue time) { return k.time < time; });
    if (it != keys.end() && it->time == t) {
        it->value = v;
        return;
    }
    ParamKey key;
    key.time = t;
    key.value = v;
    keys.insert(it, key);
}

// Undo record for the whole slot of one parameter, with its table entries and keys, so that value
// edits and resizes are undone by the same code.
class ParamRestore : public RestoreObj {
public:
    // The after state is read from the block right here, so the record must be built once the edit
    // is finished. The block and the objects in both snapshots stay locked for undo as long as the
    // record lives.
    ParamRestore(IParamBlock2* block, int index, std::vector<ParamEntry> before)
        : block_(block), index_(index), before_(std::move(before)), after_(block->SlotAt(index)) {
        block_->LockForUndo();
        Lock(before_, true);
        Lock(after_, true);
    }
    // The block is unlocked last because Lock still reads its descriptor through block_.
    ~ParamRestore() override {
        Lock(before_, false);
        Lock(after_, false);
        block_->UnlockForUndo();
    }
    void Restore(int) override { block_->RestoreSlot(index_, before_, Id()); }
    void Redo() override { block_->RestoreSlot(index_, after_, Id()); }
    MSTR Description() override { return MSTR(block_->GetDesc()->ParamAt(index_).int_name); }

private:
    ParamID Id() const { return block_->IndextoID(index_); }
    void Lock(const std::vector<ParamEntry>& entries, bool lock) {
        if (!block_->GetDesc()->ParamAt(index_).IsRef())
            return;
        // An object found in both snapshots, or twice in one, is locked once per occurrence. The
        // snapshots do not change afterwards, so the destructor makes exactly matching unlock
        // calls.
        for (const ParamEntry& e : entries) {
            if (e.value.r == nullptr)
                continue;
            if (lock)
                e.value.r->LockForUndo();
            else
                e.value.r->UnlockForUndo();
        }
    }
    IParamBlock2* block_;
    int index_;
    std::vector<ParamEntry> before_;
    std::vector<ParamEntry> after_;
};

}  // namespace

void AnimateOn() {
    gAnimateMode = 1;
}
void AnimateOff() {
    gAnimateMode = 0;
}
// Turning the mode on during a suspension has no effect until the last matching ResumeAnimate
// brings the count back to zero.
BOOL Animating() {
    return gAnimateMode && gAnimateSuspend == 0 ? TRUE : FALSE;
}
void SuspendAnimate() {
    ++gAnimateSuspend;
}
void ResumeAnimate() {
    // An unmatched resume is ignored; a negative count would swallow a later suspend.
    if (gAnimateSuspend > 0)
        --gAnimateSuspend;
}

// Both bounds belong to the range. Types that are neither float-like nor int-like pass even when a
// range is set.
bool ParamDef::InRange(const PB2Value& v) const {
    if (!has_range)
        return true;
    ParamType2 b = base_type(type);
    if (IsFloatLike(b))
        return v.f >= range_low.f && v.f <= range_high.f;
    if (IsIntLike(b))
        return v.i >= range_low.i && v.i <= range_high.i;
    return true;
}

// Fills both numeric fields so the default works whichever number type the parameter has. The cast
// truncates, so 2.7 gives an integer default of 2, whereas FloatValue would round it to 3.
ParamDefBuilder& ParamDefBuilder::Default(float v) {
    def_.def.f = v;
    def_.def.i = static_cast<int>(v);
    return *this;
}
ParamDefBuilder& ParamDefBuilder::Default(int v) {
    def_.def.i = v;
    def_.def.f = static_cast<float>(v);
    return *this;
}
ParamDefBuilder& ParamDefBuilder::Default(const Point3& v) {
    def_.def.SetPoint(v);
    return *this;
}
ParamDefBuilder& ParamDefBuilder::Default(const MCHAR* v) {
    def_.def.SetString(v);
    return *this;
}
// Sets both pairs of bounds because InRange picks the pair by parameter type. The integer bounds
// are truncated: a high of 2.9 lets an integer reach 2.
ParamDefBuilder& ParamDefBuilder::Range(float low, float high) {
    def_.has_range = true;
    def_.range_low.f = low, def_.range_high.f = high;
    def_.range_low.i = static_cast<int>(low), def_.range_high.i = static_cast<int>(high);
    return *this;
}
ParamDefBuilder& ParamDefBuilder::Range(int low, int high) {
    def_.has_range = true;
    def_.range_low.i = low, def_.range_high.i = high;
    def_.range_low.f = static_cast<float>(low), def_.range_high.f = static_cast<float>(high);
    return *this;
}
ParamDefBuilder& ParamDefBuilder::Spinner(EditSpinnerType editType, int editId, int spinnerId,
                                          float scale) {
    def_.ctrl_type = TYPE_SPINNER;
    def_.edit_type = editType;
    def_.ctrl_IDs = {editId, spinnerId};
    def_.spin_scale = scale;
    return *this;
}
// Shared path of the widget builders below. It overwrites the control type and ids, so the last
// widget call on a chain wins; the ids keep the order given.
ParamDefBuilder& ParamDefBuilder::Control(ControlType2 type, std::initializer_list<int> ids) {
    def_.ctrl_type = type;
    def_.ctrl_IDs = ids;
    return *this;
}
ParamDefBuilder& ParamDefBuilder::Radio(std::initializer_list<int> buttonIds) {
    return Control(TYPE_RADIO, buttonIds);
}
ParamDefBuilder& ParamDefBuilder::RadioValues(std::initializer_list<int> values) {
    def_.radio_values = values;
    return *this;
}
ParamDefBuilder& ParamDefBuilder::Unit(const MCHAR* unit) {
    def_.unit = unit != nullptr ? unit : L"";
    return *this;
}
ParamDefBuilder& ParamDefBuilder::Values(std::vector<std::pair<int, std::wstring>> meanings) {
    def_.value_meanings = std::move(meanings);
    return *this;
}
ParamDefBuilder& ParamDefBuilder::Note(const MCHAR* note) {
    def_.note = note != nullptr ? note : L"";
    return *this;
}
ParamDefBuilder& ParamDefBuilder::Tooltip(const MCHAR* text) {
    def_.tooltip = text != nullptr ? text : L"";
    return *this;
}
ParamDefBuilder& ParamDefBuilder::CheckBox(int id) {
    return Control(TYPE_SINGLECHEKBOX, {id});
}
ParamDefBuilder& ParamDefBuilder::PickNodeButton(int id) {
    return Control(TYPE_PICKNODEBUTTON, {id});
}
ParamDefBuilder& ParamDefBuilder::MtlButton(int id) {
    return Control(TYPE_MTLBUTTON, {id});
}
ParamDefBuilder& ParamDefBuilder::EditBox(int id) {
    return Control(TYPE_EDITBOX, {id});
}
ParamDefBuilder& ParamDefBuilder::ColorSwatch(int id) {
    return Control(TYPE_COLORSWATCH, {id});
}
ParamDefBuilder& ParamDefBuilder::Accessor(PBAccessor* accessor) {
    def_.accessor = accessor;
    return *this;
}
ParamDefBuilder& ParamDefBuilder::Validator(PBValidator* validator) {
    def_.validator = validator;
    return *this;
}
ParamDefBuilder& ParamDefBuilder::SClassID(SClass_ID sclass) {
    def_.sclassID = sclass;
    return *this;
}
ParamDefBuilder& ParamDefBuilder::TabSize(int count) {
    // A negative size becomes zero. The size takes effect when a block resets its slots, and just
    // for table parameters, so a later call does not resize existing blocks.
    def_.tab_size = std::max(0, count);
    return *this;
}

ParamDefBuilder& ParamDefBuilder::Map(MapID id) {
    def_.map_id = id;
    return *this;
}
ParamDefBuilder& ParamDefBuilder::NodeListBox(int listId, int addId, int replaceId, int removeId) {
    return Control(TYPE_NODELISTBOX, {listId, addId, replaceId, removeId});
}
ParamDefBuilder& ParamDefBuilder::IntComboBox(int id, std::initializer_list<StringResID> items) {
    def_.strings = items;
    return Control(TYPE_INT_COMBOBOX, {id});
}

// A null class descriptor is accepted: the block descriptor then registers nowhere and
// InvalidateUI has nothing to forward to.
ParamBlockDesc2::ParamBlockDesc2(BlockID id, const MCHAR* intName, StringResID localName,
                                 ClassDesc2* classDesc, int blockFlags)
    : ID(id),
      int_name(intName ? intName : L""),
      local_name(localName),
      cd(classDesc),
      flags(blockFlags) {
    if (cd != nullptr)
        cd->AddParamBlockDesc(this);
}

ParamBlockDesc2& ParamBlockDesc2::AutoConstruct(int refNumber) {
    flags |= P_AUTO_CONSTRUCT;
    ref_no = refNumber;
    return *this;
}

// Single-rollout form: it discards maps set earlier and leaves one with id 0. The two unnamed
// integers are ignored.
ParamBlockDesc2& ParamBlockDesc2::AutoUI(int dialogTemplate, StringResID titleId, int, int,
                                         ParamMap2UserDlgProc* proc) {
    flags |= P_AUTO_UI;
    dlg_template = dialogTemplate;
    title = titleId;
    dlgProc = proc;
    maps_.assign(1, RolloutMap{0, dialogTemplate, titleId, 0, proc});
    return *this;
}

// Multi-rollout form, called once per map id. The call that finds no maps yet also fills the
// descriptor's own template, title and dialog proc; later calls leave those alone.
ParamBlockDesc2& ParamBlockDesc2::AutoUI(MapID map, int dialogTemplate, StringResID titleId, int,
                                         int rollupFlags, ParamMap2UserDlgProc* proc) {
    flags |= P_AUTO_UI | P_MULTIMAP;
    if (maps_.empty()) {
        dlg_template = dialogTemplate;
        title = titleId;
        dlgProc = proc;
    }
    // Repeating a map id replaces its earlier entry, which also moves that map to the end of the
    // order.
    std::erase_if(maps_, [&](const RolloutMap& m) { return m.id == map; });
    maps_.push_back(RolloutMap{map, dialogTemplate, titleId, rollupFlags, proc});
    return *this;
}

// The result points into maps_, so it must not be kept across another AutoUI call.
const ParamBlockDesc2::RolloutMap* ParamBlockDesc2::FindRolloutMap(MapID id) const {
    for (const RolloutMap& m : maps_)
        if (m.id == id)
            return &m;
    return nullptr;
}

// The order of these calls fixes the parameter index, and with it the slot order and reference
// numbering. Blocks index their slots by the same number, so parameters must be in place before a
// block is built.
ParamDefBuilder ParamBlockDesc2::AddParam(ParamID id, const MCHAR* intName, ParamType2 type,
                                          int paramFlags, StringResID localName) {
    ParamDef def;
    def.ID = id;
    def.int_name = intName ? intName : L"";
    def.type = type;
    def.flags = paramFlags;
    def.local_name = localName;
    params_.push_back(std::move(def));
    return ParamDefBuilder(params_.back());
}

// Linear search in which the first match wins, so a second parameter added with the same id cannot
// be reached by id. Unknown ids give -1.
int ParamBlockDesc2::IDtoIndex(ParamID id) const {
    for (size_t i = 0; i < params_.size(); ++i)
        if (params_[i].ID == id)
            return static_cast<int>(i);
    return -1;
}

ParamID ParamBlockDesc2::IndextoID(int index) const {
    return index >= 0 && index < Count() ? params_[index].ID : -1;
}

// An unknown id yields one static definition shared by such lookups, so the caller gets no sign of
// failure. Use FindParam where a missing parameter must be noticed.
ParamDef& ParamBlockDesc2::GetParamDef(ParamID id) {
    static ParamDef none;
    int index = IDtoIndex(id);
    return index < 0 ? none : params_[index];
}

const ParamDef* ParamBlockDesc2::FindParam(ParamID id) const {
    int index = IDtoIndex(id);
    return index < 0 ? nullptr : &params_[index];
}

const ParamDef* ParamBlockDesc2::FindParam(const std::wstring& intName) const {
    for (const ParamDef& def : params_)
        if (def.int_name == intName)
            return &def;
    return nullptr;
}

void ParamBlockDesc2::InvalidateUI(ParamID id) {
    if (cd != nullptr)
        cd->InvalidateUI(this, id);
}

// The slots are still empty at this point, so ResetAll has no references to drop and just builds
// the default values.
IParamBlock2::IParamBlock2(ParamBlockDesc2* desc, ReferenceMaker* owner)
    : desc_(desc), owner_(owner) {
    ResetAll();
}

// Clones are created without an explicit owner, so for them the first dependent stands in. The
// result is null until something depends on the block. Validators and accessors are handed this
// object.
ReferenceMaker* IParamBlock2::GetOwner() const {
    if (owner_ != nullptr)
        return owner_;
    return Dependents().empty() ? nullptr : Dependents().front();
}

IParamBlock2::~IParamBlock2() {
    // Works on a copy so that a map calling RemoveMap from its callback cannot disturb the loop.
    std::vector<IParamMap2*> maps = maps_;
    for (IParamMap2* map : maps)
        map->BlockDeleted(this);
}

// Null and already registered maps are ignored, so Changed invalidates a map once per edit.
void IParamBlock2::AddMap(IParamMap2* map) {
    if (map != nullptr && std::find(maps_.begin(), maps_.end(), map) == maps_.end())
        maps_.push_back(map);
}

void IParamBlock2::RemoveMap(IParamMap2* map) {
    std::erase(maps_, map);
}

IParamMap2* IParamBlock2::GetMap(MapID id) const {
    for (IParamMap2* map : maps_)
        if (map->GetMapID() == id)
            return map;
    return nullptr;
}

void IParamBlock2::ResetAll() {
    // References are dropped through the reference system first.
    for (int i = NumRefs() - 1; i >= 0; --i)
        DeleteReference(i);
    // Clearing has to wait until the references are gone, because reference numbers are resolved
    // through these slots.
    slots_.clear();
    for (int i = 0; i < desc_->Count(); ++i) {
        const ParamDef& def = desc_->ParamAt(i);
        ParamEntry entry;
        entry.value = def.def;
        // An object pointer copied from the default would sit in the slot without a registered
        // reference, so reference parameters start out null.
        if (def.IsRef())
            entry.value.r = nullptr;
        // A table gets tab_size copies of the default and a plain parameter gets one. A table size
        // of zero leaves an empty slot, in which even index 0 is refused.
        slots_.emplace_back(def.IsTab() ? def.tab_size : 1, entry);
    }
}

// Turns a flat reference number into a parameter and entry. With reference parameters of 1 and 3
// entries, number 3 is past the first (3 < 1 fails), then fits below 1 + 3, giving entry 3 - 1 = 2
// of the second.
bool IParamBlock2::LocateRef(int refIndex, int& paramIndex, int& entry) {
    int base = 0;
    for (int i = 0; i < static_cast<int>(slots_.size()); ++i) {
        if (!desc_->ParamAt(i).IsRef())
            continue;
        int n = static_cast<int>(slots_[i].size());
        if (refIndex < base + n) {
            paramIndex = i;
            entry = refIndex - base;
            return true;
        }
        base += n;
    }
    return false;
}

// Inverse of LocateRef: it adds up the entries of the earlier reference parameters, so entry 2
// after a one-entry parameter is number 3. Resizing a table shifts the numbers of later
// parameters, so work them out afresh after a resize.
int IParamBlock2::RefIndexOf(int paramIndex, int entry) {
    int base = 0;
    for (int i = 0; i < paramIndex; ++i)
        if (desc_->ParamAt(i).IsRef())
            base += static_cast<int>(slots_[i].size());
    return base + entry;
}

int IParamBlock2::NumRefs() {
    int n = 0;
    for (int i = 0; i < static_cast<int>(slots_.size()); ++i)
        if (desc_->ParamAt(i).IsRef())
            n += static_cast<int>(slots_[i].size());
    return n;
}

RefTargetHandle IParamBlock2::GetReference(int i) {
    int param = 0, entry = 0;
    return LocateRef(i, param, entry) ? slots_[param][entry].value.r : nullptr;
}

// Raw storage step that neither registers a dependency nor notifies. A number past the last
// reference is ignored.
void IParamBlock2::SetReference(int i, RefTargetHandle target) {
    int param = 0, entry = 0;
    if (LocateRef(i, param, entry))
        slots_[param][entry].value.r = target;
}

// Edits to reference slots go through here because ReplaceReference does the dependency
// bookkeeping that a direct write to the pointer would skip.
void IParamBlock2::PointEntryAt(int index, int entry, ReferenceTarget* target) {
    ReplaceReference(RefIndexOf(index, entry), target);
}

RefResult IParamBlock2::NotifyRefChanged(const Interval& changeInt, RefTargetHandle target,
                                         PartID& partID, RefMessage message, BOOL) {
    if (message == REFMSG_TARGET_DELETED) {
        // The slot is already cleared; the owner hears of it as a change of
        // that parameter, not as the deletion of its block.
        for (int i = 0; i < static_cast<int>(slots_.size()); ++i)
            if (desc_->ParamAt(i).IsRef())
                lastNotify_ = desc_->ParamAt(i).ID;
        NotifyDependents(changeInt, partID, REFMSG_CHANGE);
        return REF_STOP;
    }
    // A change inside a referenced object is traced back to the entry holding it before the
    // message travels on, so the last-change record names a parameter of this block. If several
    // entries hold the object, the last one is recorded.
    if (message == REFMSG_CHANGE) {
        for (int i = 0; i < static_cast<int>(slots_.size()); ++i) {
            if (!desc_->ParamAt(i).IsRef())
                continue;
            for (size_t e = 0; e < slots_[i].size(); ++e)
                if (slots_[i][e].value.r == target) {
                    lastNotify_ = desc_->ParamAt(i).ID;
                    lastNotifyTab_ = static_cast<int>(e);
                }
        }
    }
    return REF_SUCCEED;
}

RefTargetHandle IParamBlock2::Clone(RemapDir& remap) {
    // No owner is passed, since the clone belongs to whatever comes to reference it; GetOwner then
    // finds that dependent.
    auto* clone = new IParamBlock2(desc_, nullptr);
    for (int i = 0; i < static_cast<int>(slots_.size()); ++i) {
        const ParamDef& def = desc_->ParamAt(i);
        clone->slots_[i] = slots_[i];
        if (!def.IsRef())
            continue;
        // The slot copy brought raw pointers without registering the clone as their dependent.
        // They are nulled first so that PointEntryAt can set up real references.
        for (auto& entry : clone->slots_[i])
            entry.value.r = nullptr;
        for (size_t e = 0; e < slots_[i].size(); ++e) {
            ReferenceTarget* target = slots_[i][e].value.r;
            if (target == nullptr)
                continue;
            // Nodes stay shared unless they were cloned in the same operation;
            // other targets are cloned once per remap directory.
            ReferenceTarget* mapped = remap.FindMapping(target);
            if (mapped == nullptr && base_type(def.type) != TYPE_INODE)
                mapped = remap.CloneRef(target);
            // Where no mapped copy exists, the clone refers to the original object.
            clone->PointEntryAt(i, static_cast<int>(e), mapped ? mapped : target);
        }
    }
    BaseClone(this, clone, remap);
    return clone;
}

// The last-change fields are set before anyone is told, so a dependent reacting to the message can
// already see which parameter changed. Maps are invalidated afterwards, from a copy of the list in
// case a callback edits it.
void IParamBlock2::Changed(ParamID id, int tabIndex) {
    lastNotify_ = id;
    lastNotifyTab_ = tabIndex;
    NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    std::vector<IParamMap2*> maps = maps_;
    for (IParamMap2* map : maps)
        map->Invalidate(id);
}

// Does nothing for plain parameters, so callers need not check the kind first.
void IParamBlock2::TellTabChanged(int index, tab_changes change, int start, int count) {
    const ParamDef& def = desc_->ParamAt(index);
    if (def.accessor != nullptr && def.IsTab())
        def.accessor->TabChanged(change, this, def.ID, start, count);
}

// Call this after the edit, with the slot as it was before: the record reads the new state from
// the block. Nothing is recorded unless a hold is open.
void IParamBlock2::RecordUndo(int index, const std::vector<ParamEntry>& before) {
    if (theHold.Holding())
        theHold.Put(new ParamRestore(this, index, before));
}

void IParamBlock2::RestoreSlot(int index, const std::vector<ParamEntry>& entries,
                               ParamID notifyId) {
    const ParamDef& def = desc_->ParamAt(index);
    if (def.IsRef()) {
        // Old references are released while the slot still has its old size, since their numbers
        // depend on it.
        for (int e = static_cast<int>(slots_[index].size()) - 1; e >= 0; --e)
            PointEntryAt(index, e, nullptr);
        slots_[index].assign(entries.size(), ParamEntry());
        for (size_t e = 0; e < entries.size(); ++e) {
            slots_[index][e] = entries[e];
            // The entry goes in with a null pointer first, so that the next call registers the
            // object instead of finding it already in place.
            slots_[index][e].value.r = nullptr;
            PointEntryAt(index, static_cast<int>(e), entries[e].value.r);
        }
    } else {
        slots_[index] = entries;
    }
    Changed(notifyId, 0);
    TellTabChanged(index, tab_setcount, 0, static_cast<int>(entries.size()));
}

// Common write path of the typed setters. An unknown id, a table index out of range, a read-only
// parameter or a validator's refusal returns FALSE before the slot is written.
BOOL IParamBlock2::Store(ParamID id, TimeValue t, PB2Value v, int tabIndex) {
    int index = desc_->IDtoIndex(id);
    if (index < 0)
        return FALSE;
    const ParamDef& def = desc_->ParamAt(index);
    if (tabIndex < 0 || tabIndex >= static_cast<int>(slots_[index].size()))
        return FALSE;
    if (def.flags & P_READ_ONLY)
        return FALSE;
    // The validator runs before the accessor, so a refused value does not reach PreSet or Set.
    if (def.validator && !def.validator->Validate(v, GetOwner(), id, tabIndex))
        return FALSE;
    if (def.accessor) {
        def.accessor->PreSet(v, GetOwner(), id, tabIndex, t);
        def.accessor->Set(v, GetOwner(), id, tabIndex, t);
    }
    // Snapshot and entry reference are taken after the accessor calls. If an accessor changes this
    // slot itself, the snapshot includes that change and the reference is not left dangling by a
    // resize.
    std::vector<ParamEntry> before = slots_[index];
    ParamEntry& entry = slots_[index][tabIndex];
    ParamType2 type = base_type(def.type);
    if (def.IsRef()) {
        PointEntryAt(index, tabIndex, v.r);
    } else if (def.IsAnimatable() && (Animating() || !entry.keys.empty())) {
        if (Animating()) {
            // The first key away from frame 0 keeps the old value at frame 0.
            if (entry.keys.empty() && t != 0)
                SetKey(entry.keys, 0, entry.value);
            SetKey(entry.keys, t, v);
        } else {
            // Outside animate mode an animated value moves as a whole.
            Interval ignored = FOREVER;
            // The shift is measured against the curve at t. If it reads 15 there and 18 is set,
            // keys of 10 and 20 become 13 and 23, which keeps the shape of the animation. Types
            // that are neither float-like nor point-like take the new value on each key.
            PB2Value current = ValueAtKeys(type, entry.keys, t, ignored);
            for (ParamKey& key : entry.keys) {
                if (IsFloatLike(type)) {
                    key.value.f += v.f - current.f;
                } else if (IsPointLike(type)) {
                    key.value.SetPoint(key.value.Point() + (v.Point() - current.Point()));
                } else {
                    key.value = v;
                }
            }
        }
    } else {
        entry.value = v;
    }
    RecordUndo(index, before);
    Changed(id, tabIndex);
    // PostSet comes after the undo record and the notifications, so the accessor sees the finished
    // edit.
    if (def.accessor)
        def.accessor->PostSet(v, GetOwner(), id, tabIndex, t);
    return TRUE;
}

// Common read path of the numeric and object getters. On failure, v and valid are left untouched.
BOOL IParamBlock2::Fetch(ParamID id, TimeValue t, PB2Value& v, Interval& valid, int tabIndex) {
    int index = desc_->IDtoIndex(id);
    if (index < 0)
        return FALSE;
    if (tabIndex < 0 || tabIndex >= static_cast<int>(slots_[index].size()))
        return FALSE;
    const ParamDef& def = desc_->ParamAt(index);
    const ParamEntry& entry = slots_[index][tabIndex];
    // An unkeyed value puts no limit on valid, so the caller's interval stays as it was passed in.
    v = entry.keys.empty() ? entry.value : ValueAtKeys(base_type(def.type), entry.keys, t, valid);
    // The accessor runs last and can therefore work on the stored or interpolated value.
    if (def.accessor)
        def.accessor->Get(v, GetOwner(), id, tabIndex, t, valid);
    return TRUE;
}

namespace {
PB2Value FloatValue(float f) {
    PB2Value v;
    v.f = f;
    v.i = static_cast<int>(std::lround(f));
    return v;
}
PB2Value IntValue(int i) {
    PB2Value v;
    v.i = i;
    v.f = static_cast<float>(i);
    return v;
}

// The target itself when it is of the asked super class, else none.
template <class Target>
Target* RefOfClass(ReferenceTarget* r, SClass_ID superClass) {
    return r && r->SuperClassID() == superClass ? static_cast<Target*>(r) : nullptr;
}

// The plain getters answer a zero value where GetValue fails.
template <class Value>
Value ValueAt(IParamBlock2& block, ParamID id, TimeValue t, int tabIndex) {
    // The GetValue overloads assign their output on success alone, so after a failure this initial
    // value is what the caller receives.
    Value value{};
    Interval valid = FOREVER;
    block.GetValue(id, t, value, valid, tabIndex);
    return value;
}
}  // namespace

// Converts to the parameter's own number type: 2.6 written to an integer parameter is stored as 3.
// Point, string and reference parameters are refused.
BOOL IParamBlock2::SetValue(ParamID id, TimeValue t, float f, int tabIndex) {
    const ParamDef* def = desc_->FindParam(id);
    if (def == nullptr)
        return FALSE;
    ParamType2 type = base_type(def->type);
    if (IsFloatLike(type))
        return Store(id, t, FloatValue(f), tabIndex);
    if (IsIntLike(type))
        return Store(id, t, IntValue(static_cast<int>(std::lround(f))), tabIndex);
    return FALSE;
}

BOOL IParamBlock2::SetValue(ParamID id, TimeValue t, int i, int tabIndex) {
    const ParamDef* def = desc_->FindParam(id);
    if (def == nullptr)
        return FALSE;
    ParamType2 type = base_type(def->type);
    // Booleans are reduced to 0 or 1, so passing 5 stores 1.
    if (IsIntLike(type))
        return Store(id, t, IntValue(type == TYPE_BOOL ? (i != 0) : i), tabIndex);
    if (IsFloatLike(type))
        return Store(id, t, FloatValue(static_cast<float>(i)), tabIndex);
    return FALSE;
}

BOOL IParamBlock2::SetValue(ParamID id, TimeValue t, const Point3& p, int tabIndex) {
    const ParamDef* def = desc_->FindParam(id);
    if (def == nullptr || !IsPointLike(base_type(def->type)))
        return FALSE;
    PB2Value v;
    v.SetPoint(p);
    return Store(id, t, v, tabIndex);
}

BOOL IParamBlock2::SetValue(ParamID id, TimeValue t, const Color& c, int tabIndex) {
    return SetValue(id, t, Point3(c.r, c.g, c.b), tabIndex);
}

BOOL IParamBlock2::SetValue(ParamID id, TimeValue t, const MCHAR* s, int tabIndex) {
    const ParamDef* def = desc_->FindParam(id);
    if (def == nullptr || !IsStringLike(base_type(def->type)))
        return FALSE;
    PB2Value v;
    v.SetString(s);
    return Store(id, t, v, tabIndex);
}

// Null is accepted for a reference parameter and empties the entry. The super class test matters
// because the typed getters later downcast on the strength of it.
BOOL IParamBlock2::SetValue(ParamID id, TimeValue t, ReferenceTarget* r, int tabIndex) {
    const ParamDef* def = desc_->FindParam(id);
    // Node lists without references of their own (P_NO_REF) still hold nodes.
    if (def == nullptr || !is_ref_type(def->type))
        return FALSE;
    ParamType2 type = base_type(def->type);
    // A reference of the wrong kind is refused, as the SDK's typed setters do.
    if (r != nullptr) {
        SClass_ID sclass = r->SuperClassID();
        if (type == TYPE_INODE && sclass != BASENODE_CLASS_ID)
            return FALSE;
        if (type == TYPE_MTL && sclass != MATERIAL_CLASS_ID)
            return FALSE;
        if (type == TYPE_TEXMAP && sclass != TEXMAP_CLASS_ID)
            return FALSE;
    }
    PB2Value v;
    v.r = r;
    return Store(id, t, v, tabIndex);
}

// The cast selects the ReferenceTarget overload; without it the call would pick this same overload
// and recurse without end. The Mtl and Texmap versions depend on it too.
BOOL IParamBlock2::SetValue(ParamID id, TimeValue t, INode* n, int tabIndex) {
    return SetValue(id, t, static_cast<ReferenceTarget*>(n), tabIndex);
}
BOOL IParamBlock2::SetValue(ParamID id, TimeValue t, Mtl* m, int tabIndex) {
    return SetValue(id, t, static_cast<ReferenceTarget*>(m), tabIndex);
}
BOOL IParamBlock2::SetValue(ParamID id, TimeValue t, Texmap* m, int tabIndex) {
    return SetValue(id, t, static_cast<ReferenceTarget*>(m), tabIndex);
}

BOOL IParamBlock2::GetValue(ParamID id, TimeValue t, float& f, Interval& valid, int tabIndex) {
    PB2Value v;
    if (!Fetch(id, t, v, valid, tabIndex))
        return FALSE;
    // A successful Fetch proves that the id exists, so GetParamDef returns the real definition
    // here.
    ParamType2 type = base_type(GetParamDef(id).type);
    f = IsIntLike(type) ? static_cast<float>(v.i) : v.f;
    return TRUE;
}

BOOL IParamBlock2::GetValue(ParamID id, TimeValue t, int& i, Interval& valid, int tabIndex) {
    PB2Value v;
    if (!Fetch(id, t, v, valid, tabIndex))
        return FALSE;
    ParamType2 type = base_type(GetParamDef(id).type);
    // Float types are rounded from f, not read from i, since interpolation and whole-curve moves
    // update f alone.
    i = IsFloatLike(type) ? static_cast<int>(std::lround(v.f)) : v.i;
    return TRUE;
}

BOOL IParamBlock2::GetValue(ParamID id, TimeValue t, Point3& p, Interval& valid, int tabIndex) {
    PB2Value v;
    if (!Fetch(id, t, v, valid, tabIndex))
        return FALSE;
    p = v.Point();
    return TRUE;
}

BOOL IParamBlock2::GetValue(ParamID id, TimeValue t, Color& c, Interval& valid, int tabIndex) {
    Point3 p;
    if (!GetValue(id, t, p, valid, tabIndex))
        return FALSE;
    c = Color(p.x, p.y, p.z);
    return TRUE;
}

// Reads the slot directly instead of through Fetch, so neither keys nor the accessor's Get play a
// part and the interval is left alone.
BOOL IParamBlock2::GetValue(ParamID id, TimeValue, const MCHAR*& s, Interval&, int tabIndex) {
    // Strings never vary over time; the text stays valid until the next edit.
    int index = desc_->IDtoIndex(id);
    if (index < 0 || tabIndex < 0 || tabIndex >= static_cast<int>(slots_[index].size()))
        return FALSE;
    s = slots_[index][tabIndex].value.s;
    return TRUE;
}

BOOL IParamBlock2::GetValue(ParamID id, TimeValue t, ReferenceTarget*& r, Interval& valid,
                            int tabIndex) {
    PB2Value v;
    if (!Fetch(id, t, v, valid, tabIndex))
        return FALSE;
    r = v.r;
    return TRUE;
}

// An object of another super class still returns TRUE, with n set to null. The caller must test
// the pointer as well as the result.
BOOL IParamBlock2::GetValue(ParamID id, TimeValue t, INode*& n, Interval& valid, int tabIndex) {
    ReferenceTarget* r = nullptr;
    if (!GetValue(id, t, r, valid, tabIndex))
        return FALSE;
    n = RefOfClass<INode>(r, BASENODE_CLASS_ID);
    return TRUE;
}

BOOL IParamBlock2::GetValue(ParamID id, TimeValue t, Mtl*& m, Interval& valid, int tabIndex) {
    ReferenceTarget* r = nullptr;
    if (!GetValue(id, t, r, valid, tabIndex))
        return FALSE;
    m = RefOfClass<Mtl>(r, MATERIAL_CLASS_ID);
    return TRUE;
}

float IParamBlock2::GetFloat(ParamID id, TimeValue t, int tabIndex) {
    return ValueAt<float>(*this, id, t, tabIndex);
}
int IParamBlock2::GetInt(ParamID id, TimeValue t, int tabIndex) {
    return ValueAt<int>(*this, id, t, tabIndex);
}
Point3 IParamBlock2::GetPoint3(ParamID id, TimeValue t, int tabIndex) {
    return ValueAt<Point3>(*this, id, t, tabIndex);
}
Color IParamBlock2::GetColor(ParamID id, TimeValue t, int tabIndex) {
    return ValueAt<Color>(*this, id, t, tabIndex);
}
const MCHAR* IParamBlock2::GetStr(ParamID id, TimeValue t, int tabIndex) {
    return ValueAt<const MCHAR*>(*this, id, t, tabIndex);
}
INode* IParamBlock2::GetINode(ParamID id, TimeValue t, int tabIndex) {
    return ValueAt<INode*>(*this, id, t, tabIndex);
}
Mtl* IParamBlock2::GetMtl(ParamID id, TimeValue t, int tabIndex) {
    return ValueAt<Mtl*>(*this, id, t, tabIndex);
}
// Fetches the plain reference and checks its super class before the downcast, so a reference that
// is not a texture map gives null.
Texmap* IParamBlock2::GetTexmap(ParamID id, TimeValue t, int tabIndex) {
    return RefOfClass<Texmap>(GetReferenceTarget(id, t, tabIndex), TEXMAP_CLASS_ID);
}
ReferenceTarget* IParamBlock2::GetReferenceTarget(ParamID id, TimeValue t, int tabIndex) {
    return ValueAt<ReferenceTarget*>(*this, id, t, tabIndex);
}

int IParamBlock2::Count(ParamID id) {
    int index = desc_->IDtoIndex(id);
    return index < 0 ? 0 : static_cast<int>(slots_[index].size());
}

// Resizes a table parameter. Plain parameters, unknown ids and negative sizes return 0, which is
// also the result of emptying a table.
int IParamBlock2::SetCount(ParamID id, int n) {
    int index = desc_->IDtoIndex(id);
    if (index < 0 || n < 0 || !desc_->ParamAt(index).IsTab())
        return 0;
    int old = static_cast<int>(slots_[index].size());
    if (n == old)
        return n;
    std::vector<ParamEntry> before = slots_[index];
    const ParamDef& def = desc_->ParamAt(index);
    // References are released before the entries go; shrinking first would drop the pointers while
    // their dependencies stayed registered.
    if (n < old) {
        if (def.IsRef())
            for (int e = old - 1; e >= n; --e)
                PointEntryAt(index, e, nullptr);
        slots_[index].resize(n);
    } else {
        // New entries start from the parameter's default without keys and with a null object
        // pointer.
        ParamEntry entry;
        entry.value = def.def;
        entry.value.r = nullptr;
        slots_[index].resize(n, entry);
    }
    RecordUndo(index, before);
    Changed(id, 0);
    TellTabChanged(index, tab_setcount, 0, n);
    return n;
}

int IParamBlock2::Delete(ParamID id, int start, int num) {
    int index = desc_->IDtoIndex(id);
    if (index < 0 || !desc_->ParamAt(index).IsTab())
        return 0;
    int count = static_cast<int>(slots_[index].size());
    if (start < 0 || num <= 0 || start >= count)
        return 0;
    // The request is cut to what exists: deleting 10 entries from index 3 of a 5-entry table
    // removes 2 and returns 2.
    num = std::min(num, count - start);
    std::vector<ParamEntry> before = slots_[index];
    if (desc_->ParamAt(index).IsRef())
        for (int e = start + num - 1; e >= start; --e)
            PointEntryAt(index, e, nullptr);
    slots_[index].erase(slots_[index].begin() + start, slots_[index].begin() + start + num);
    RecordUndo(index, before);
    Changed(id, start);
    TellTabChanged(index, tab_delete, start, num);
    return num;
}

// Opens num entries at start and fills them from values if given. Null values leave blank entries,
// which the numeric Append overloads rely on.
int IParamBlock2::Insert(ParamID id, int start, int num, ReferenceTarget** values) {
    int index = desc_->IDtoIndex(id);
    if (index < 0 || num <= 0 || !desc_->ParamAt(index).IsTab())
        return 0;
    const ParamDef& def = desc_->ParamAt(index);
    int count = static_cast<int>(slots_[index].size());
    // A start outside the table is moved to its nearest end: 9 in a 4-entry table becomes 4, which
    // is then reported to the accessor as an append.
    start = std::clamp(start, 0, count);
    std::vector<ParamEntry> before = slots_[index];
    ParamEntry blank;
    blank.value = def.def;
    blank.value.r = nullptr;
    // The blanks must be in place before the pointers are set, because the reference numbers used
    // below count them.
    slots_[index].insert(slots_[index].begin() + start, num, blank);
    if (def.IsRef() && values != nullptr)
        for (int k = 0; k < num; ++k)
            PointEntryAt(index, start + k, values[k]);
    if (!def.IsRef() && values != nullptr)
        for (int k = 0; k < num; ++k)
            slots_[index][start + k].value.r = values[k];
    RecordUndo(index, before);
    Changed(id, start);
    TellTabChanged(index, start == count ? tab_append : tab_insert, start, num);
    return num;
}

int IParamBlock2::Append(ParamID id, int num, ReferenceTarget** values, int) {
    return Insert(id, Count(id), num, values);
}

// Pointers are converted one by one, since an INode** cannot be passed as a ReferenceTarget**. A
// negative count yields an empty list, which Insert then refuses.
int IParamBlock2::Append(ParamID id, int num, INode** values, int) {
    std::vector<ReferenceTarget*> targets(values, values + std::max(num, 0));
    return Insert(id, Count(id), num, targets.data());
}

// Adds blank entries, then fills them through SetValue at time 0, so type conversion, validator
// and accessor apply as for a single write. An entry whose write is refused keeps the default.
int IParamBlock2::Append(ParamID id, int num, float* values, int) {
    int start = Count(id);
    if (Insert(id, start, num, nullptr) != num)
        return 0;
    for (int k = 0; k < num; ++k)
        SetValue(id, 0, values[k], start + k);
    return num;
}

int IParamBlock2::Append(ParamID id, int num, int* values, int) {
    int start = Count(id);
    if (Insert(id, start, num, nullptr) != num)
        return 0;
    for (int k = 0; k < num; ++k)
        SetValue(id, 0, values[k], start + k);
    return num;
}

bool IParamBlock2::IsAnimated(ParamID id, int tabIndex) {
    return GetKeyCount(id, tabIndex) > 0;
}

int IParamBlock2::GetKeyCount(ParamID id, int tabIndex) {
    const ParamEntry* entry = GetEntry(id, tabIndex);
    return entry ? static_cast<int>(entry->keys.size()) : 0;
}

// The pointer leads into the slot itself, so it must not be kept across a resize, reset or undo of
// this parameter.
const ParamEntry* IParamBlock2::GetEntry(ParamID id, int tabIndex) {
    int index = desc_->IDtoIndex(id);
    if (index < 0 || tabIndex < 0 || tabIndex >= static_cast<int>(slots_[index].size()))
        return nullptr;
    return &slots_[index][tabIndex];
}

// Writes a complete entry, keys included, without going through Store, so P_READ_ONLY, the
// validator and the accessor's Set play no part here.
BOOL IParamBlock2::SetEntry(ParamID id, int tabIndex, const ParamEntry& entry) {
    int index = desc_->IDtoIndex(id);
    if (index < 0 || tabIndex < 0)
        return FALSE;
    const ParamDef& def = desc_->ParamAt(index);
    if (tabIndex >= static_cast<int>(slots_[index].size())) {
        if (!def.IsTab())
            return FALSE;
        // Growing fills the gap with defaults: writing index 4 of a 2-entry table makes 5 entries.
        // SetCount records its own undo step, and the snapshot below already has the new size.
        SetCount(id, tabIndex + 1);
    }
    // Keys are values like any other: one outside the range is refused as a
    // plain value would be.
    if (!def.IsRef()) {
        if (!def.InRange(entry.value))
            return FALSE;
        for (const ParamKey& key : entry.keys)
            if (!def.InRange(key.value))
                return FALSE;
    }
    std::vector<ParamEntry> before = slots_[index];
    ParamEntry& target = slots_[index][tabIndex];
    // For references just the object is taken; keys in the given entry are ignored.
    if (def.IsRef()) {
        PointEntryAt(index, tabIndex, entry.value.r);
    } else {
        target = entry;
        // The caller's keys may come in any order or share a time, while ValueAtKeys and SetKey
        // search a sorted list.
        OrderKeysKeepingLast(target.keys);
    }
    RecordUndo(index, before);
    Changed(id, tabIndex);
    TellTabChanged(index, tab_setcount, tabIndex, 1);
    return TRUE;
}

// A null descriptor gives a null block, since the constructor reads the descriptor at once to lay
// out its slots.
IParamBlock2* CreateParameterBlock2(ParamBlockDesc2* desc, ReferenceMaker* owner) {
    return desc ? new IParamBlock2(desc, owner) : nullptr;
}
