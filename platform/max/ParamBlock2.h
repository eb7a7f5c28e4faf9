#pragma once
// Parameter blocks: a descriptor lists the parameters of a class (type,
// default, range, flags, rollout control, accessor, validator); each object
// owns a block of values built from it. Values of animatable parameters vary
// over time through keys; edits are undoable and tell the block's dependents.

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/max/ParamTypes.h"
#include "platform/max/Reference.h"

class ClassDesc2;
class IParamBlock2;
class IParamMap2;
class INode;
class Mtl;
class Texmap;
class ParamMap2UserDlgProc;

// Parameter flags.
constexpr int P_ANIMATABLE = 0x00000001;
constexpr int P_TRANSIENT = 0x00000002;
constexpr int P_INVISIBLE = 0x00000008;
constexpr int P_NO_INIT = 0x00000004;
constexpr int P_RESET_DEFAULT = 0x00000010;
constexpr int P_NO_REF = 0x00000080;
constexpr int P_READ_ONLY = 0x00004000;
constexpr int P_VARIABLE_SIZE = 0x00010000;
// Block flags.
constexpr int P_AUTO_CONSTRUCT = 0x0100;
constexpr int P_AUTO_UI = 0x0200;
// The block's controls are spread over several rollouts (maps), each with
// its own dialog template; every parameter names the map of its control.
constexpr int P_MULTIMAP = 0x0400;
// Rollout flags.
constexpr int APPENDROLL_CLOSED = 0x0001;

enum ControlType2 {
    TYPE_NONE_UI = 0,
    TYPE_SPINNER,
    TYPE_RADIO,
    TYPE_SINGLECHEKBOX,
    TYPE_COLORSWATCH,
    TYPE_EDITBOX,
    TYPE_CHECKBUTTON,
    TYPE_PICKNODEBUTTON,
    TYPE_TEXMAPBUTTON,
    TYPE_MTLBUTTON,
    TYPE_NODELISTBOX,
    TYPE_INT_COMBOBOX,
    TYPE_SLIDER,
};
constexpr ControlType2 TYPE_SINGLECHECKBOX = TYPE_SINGLECHEKBOX;

enum EditSpinnerType {
    EDITTYPE_FLOAT = 1,
    EDITTYPE_INT,
    EDITTYPE_UNIVERSE,
    EDITTYPE_POS_FLOAT,
    EDITTYPE_POS_INT,
    EDITTYPE_POS_UNIVERSE,
    EDITTYPE_TIME,
    EDITTYPE_PERCENT,
};
constexpr float SPIN_AUTOSCALE = -1.0f;

// What changed in a table, as accessors hear of it.
enum tab_changes { tab_insert, tab_append, tab_delete, tab_ref_deleted, tab_setcount, tab_sort };

class PBAccessor {
public:
    virtual ~PBAccessor() = default;
    virtual void Get(PB2Value&, ReferenceMaker*, ParamID, int, TimeValue, Interval&) {}
    virtual void PreSet(PB2Value&, ReferenceMaker*, ParamID, int, TimeValue) {}
    virtual void Set(PB2Value&, ReferenceMaker*, ParamID, int, TimeValue) {}
    virtual void PostSet(const PB2Value&, ReferenceMaker*, ParamID, int, TimeValue) {}
    virtual void TabChanged(int, IParamBlock2*, ParamID, int, int) {}
};

class PBValidator {
public:
    virtual ~PBValidator() = default;
    virtual BOOL Validate(PB2Value&) { return TRUE; }
    virtual BOOL Validate(PB2Value& v, ReferenceMaker*, ParamID, int) { return Validate(v); }
};

struct ParamDef {
    ParamID ID = -1;
    std::wstring int_name;
    ParamType2 type = TYPE_FLOAT;
    int flags = 0;
    StringResID local_name = 0;
    PB2Value def;
    bool has_range = false;
    PB2Value range_low;
    PB2Value range_high;
    ControlType2 ctrl_type = TYPE_NONE_UI;
    int edit_type = 0;
    std::vector<int> ctrl_IDs;
    float spin_scale = SPIN_AUTOSCALE;
    std::vector<int> radio_values;  // value of each radio button; empty: 0, 1, 2, ...
    PBAccessor* accessor = nullptr;
    PBValidator* validator = nullptr;
    SClass_ID sclassID = 0;  // node parameters: super class of the node's object
    int tab_size = 0;
    MapID map_id = 0;                  // the rollout that holds the control
    std::vector<StringResID> strings;  // combo box items, by string id
    // For the parameter reference: what a value counts where the type does
    // not say it (m/s^2, s, %; scene units, ticks and the like come with the
    // type), and what each value of an enumeration stands for.
    std::wstring unit;
    std::vector<std::pair<int, std::wstring>> value_meanings;
    std::wstring note;  // what else a user must know to set it
    // What the parameter does, as its control's tooltip says it (the SDK's
    // p_tooltip); parameters without a control carry it for scripts and the
    // parameter reference.
    std::wstring tooltip;

    bool IsTab() const { return is_tab(type); }
    bool IsRef() const { return is_ref_type(type) && (flags & P_NO_REF) == 0; }
    bool IsAnimatable() const { return (flags & P_ANIMATABLE) && is_animatable_type(type); }
    bool InRange(const PB2Value& v) const;
};

// Fluent set-up of one parameter of a descriptor.
class ParamDefBuilder {
public:
    explicit ParamDefBuilder(ParamDef& def) : def_(def) {}
    ParamDefBuilder& Default(float v);
    ParamDefBuilder& Default(int v);
    ParamDefBuilder& Default(bool v) { return Default(v ? 1 : 0); }
    ParamDefBuilder& Default(double v) { return Default(static_cast<float>(v)); }
    ParamDefBuilder& Default(const Point3& v);
    ParamDefBuilder& Default(const Color& v) { return Default(Point3(v.r, v.g, v.b)); }
    ParamDefBuilder& Default(const MCHAR* v);
    ParamDefBuilder& Range(float low, float high);
    ParamDefBuilder& Range(int low, int high);
    ParamDefBuilder& Range(double low, double high) {
        return Range(static_cast<float>(low), static_cast<float>(high));
    }
    ParamDefBuilder& Spinner(EditSpinnerType editType, int editId, int spinnerId,
                             float scale = SPIN_AUTOSCALE);
    ParamDefBuilder& Radio(std::initializer_list<int> buttonIds);
    ParamDefBuilder& RadioValues(std::initializer_list<int> values);
    ParamDefBuilder& CheckBox(int id);
    ParamDefBuilder& PickNodeButton(int id);
    ParamDefBuilder& MtlButton(int id);
    ParamDefBuilder& EditBox(int id);
    ParamDefBuilder& ColorSwatch(int id);
    ParamDefBuilder& Accessor(PBAccessor* accessor);
    ParamDefBuilder& Validator(PBValidator* validator);
    ParamDefBuilder& SClassID(SClass_ID sclass);
    ParamDefBuilder& TabSize(int count);
    // The rollout (map) of the control, for blocks with several rollouts.
    ParamDefBuilder& Map(MapID id);
    // A list box of nodes with Add, Replace and Remove buttons (0: none).
    ParamDefBuilder& NodeListBox(int listId, int addId, int replaceId, int removeId);
    // A combo box whose items are string ids; item k stands for value k.
    ParamDefBuilder& IntComboBox(int id, std::initializer_list<StringResID> items);
    // What a value counts, for the parameter reference.
    ParamDefBuilder& Unit(const MCHAR* unit);
    // What each value of an enumeration stands for, for the parameter reference.
    ParamDefBuilder& Values(std::vector<std::pair<int, std::wstring>> meanings);
    // What else a user must know to set it, for the parameter reference.
    ParamDefBuilder& Note(const MCHAR* note);
    // What the parameter does, in the words of its control's tooltip.
    ParamDefBuilder& Tooltip(const MCHAR* text);

private:
    ParamDefBuilder& Control(ControlType2 type, std::initializer_list<int> ids);
    ParamDef& def_;
};

class ParamBlockDesc2 {
public:
    // Registers itself with `cd`, which must already exist.
    ParamBlockDesc2(BlockID id, const MCHAR* intName, StringResID localName, ClassDesc2* cd,
                    int flags);
    ParamBlockDesc2& AutoConstruct(int refNumber);
    ParamBlockDesc2& AutoUI(int dialogTemplate, StringResID title, int testFlags, int rollupFlags,
                            ParamMap2UserDlgProc* proc);
    // One rollout of a block with several (P_MULTIMAP).
    ParamBlockDesc2& AutoUI(MapID map, int dialogTemplate, StringResID title, int testFlags,
                            int rollupFlags, ParamMap2UserDlgProc* proc);
    ParamDefBuilder AddParam(ParamID id, const MCHAR* intName, ParamType2 type, int flags,
                             StringResID localName);

    int Count() const { return static_cast<int>(params_.size()); }
    int IDtoIndex(ParamID id) const;
    ParamID IndextoID(int index) const;
    ParamDef& GetParamDef(ParamID id);
    const ParamDef* FindParam(ParamID id) const;
    const ParamDef* FindParam(const std::wstring& intName) const;
    const ParamDef& ParamAt(int index) const { return params_[index]; }
    // Refreshes the rollout control of `id` (-1: every control) in open maps.
    void InvalidateUI(ParamID id = -1);
    void SetUserDlgProc(ParamMap2UserDlgProc* proc) { dlgProc = proc; }

    BlockID ID;
    std::wstring int_name;
    StringResID local_name;
    ClassDesc2* cd;
    int flags;
    int ref_no = 0;
    int dlg_template = 0;
    StringResID title = 0;
    ParamMap2UserDlgProc* dlgProc = nullptr;

    // The rollouts of the block: one for a plain automatic UI, one per map
    // for a block with several.
    struct RolloutMap {
        MapID id = 0;
        int dlg_template = 0;
        StringResID title = 0;
        int rollup_flags = 0;
        ParamMap2UserDlgProc* dlgProc = nullptr;
    };
    int NumRolloutMaps() const { return static_cast<int>(maps_.size()); }
    const RolloutMap& RolloutMapAt(int i) const { return maps_[i]; }
    const RolloutMap* FindRolloutMap(MapID id) const;

private:
    std::vector<ParamDef> params_;
    std::vector<RolloutMap> maps_;
};

// Stored state of one value: the constant value, or keys when animated.
struct ParamKey {
    TimeValue time = 0;
    PB2Value value;
};
struct ParamEntry {
    PB2Value value;
    std::vector<ParamKey> keys;
};

class IParamBlock2 : public ReferenceTarget {
public:
    IParamBlock2(ParamBlockDesc2* desc, ReferenceMaker* owner);
    ~IParamBlock2() override;

    ParamBlockDesc2* GetDesc() const { return desc_; }
    BlockID ID() const { return desc_->ID; }
    // The maker the block belongs to (its first dependent when none was named).
    ReferenceMaker* GetOwner() const;
    void SetOwner(ReferenceMaker* owner) { owner_ = owner; }
    int NumParams() const { return desc_->Count(); }
    ParamID IndextoID(int index) const { return desc_->IndextoID(index); }
    int IDtoIndex(ParamID id) const { return desc_->IDtoIndex(id); }
    ParamDef& GetParamDef(ParamID id) { return desc_->GetParamDef(id); }
    ParamID LastNotifyParamID() const { return lastNotify_; }
    ParamID LastNotifyParamID(int& tabIndex) const {
        tabIndex = lastNotifyTab_;
        return lastNotify_;
    }

    BOOL SetValue(ParamID id, TimeValue t, float v, int tabIndex = 0);
    BOOL SetValue(ParamID id, TimeValue t, int v, int tabIndex = 0);
    BOOL SetValue(ParamID id, TimeValue t, bool v, int tabIndex = 0) {
        return SetValue(id, t, v ? 1 : 0, tabIndex);
    }
    BOOL SetValue(ParamID id, TimeValue t, double v, int tabIndex = 0) {
        return SetValue(id, t, static_cast<float>(v), tabIndex);
    }
    BOOL SetValue(ParamID id, TimeValue t, const Point3& v, int tabIndex = 0);
    BOOL SetValue(ParamID id, TimeValue t, const Color& v, int tabIndex = 0);
    BOOL SetValue(ParamID id, TimeValue t, const MCHAR* v, int tabIndex = 0);
    BOOL SetValue(ParamID id, TimeValue t, const MSTR& v, int tabIndex = 0) {
        return SetValue(id, t, v.data(), tabIndex);
    }
    BOOL SetValue(ParamID id, TimeValue t, ReferenceTarget* v, int tabIndex = 0);
    BOOL SetValue(ParamID id, TimeValue t, INode* v, int tabIndex = 0);
    BOOL SetValue(ParamID id, TimeValue t, Mtl* v, int tabIndex = 0);
    BOOL SetValue(ParamID id, TimeValue t, Texmap* v, int tabIndex = 0);
    BOOL SetValue(ParamID id, TimeValue t, std::nullptr_t, int tabIndex = 0) {
        return SetValue(id, t, static_cast<ReferenceTarget*>(nullptr), tabIndex);
    }

    BOOL GetValue(ParamID id, TimeValue t, float& v, Interval& valid, int tabIndex = 0);
    BOOL GetValue(ParamID id, TimeValue t, int& v, Interval& valid, int tabIndex = 0);
    BOOL GetValue(ParamID id, TimeValue t, Point3& v, Interval& valid, int tabIndex = 0);
    BOOL GetValue(ParamID id, TimeValue t, Color& v, Interval& valid, int tabIndex = 0);
    BOOL GetValue(ParamID id, TimeValue t, const MCHAR*& v, Interval& valid, int tabIndex = 0);
    BOOL GetValue(ParamID id, TimeValue t, ReferenceTarget*& v, Interval& valid, int tabIndex = 0);
    BOOL GetValue(ParamID id, TimeValue t, INode*& v, Interval& valid, int tabIndex = 0);
    BOOL GetValue(ParamID id, TimeValue t, Mtl*& v, Interval& valid, int tabIndex = 0);

    float GetFloat(ParamID id, TimeValue t = 0, int tabIndex = 0);
    int GetInt(ParamID id, TimeValue t = 0, int tabIndex = 0);
    Point3 GetPoint3(ParamID id, TimeValue t = 0, int tabIndex = 0);
    Color GetColor(ParamID id, TimeValue t = 0, int tabIndex = 0);
    const MCHAR* GetStr(ParamID id, TimeValue t = 0, int tabIndex = 0);
    INode* GetINode(ParamID id, TimeValue t = 0, int tabIndex = 0);
    Mtl* GetMtl(ParamID id, TimeValue t = 0, int tabIndex = 0);
    Texmap* GetTexmap(ParamID id, TimeValue t = 0, int tabIndex = 0);
    ReferenceTarget* GetReferenceTarget(ParamID id, TimeValue t = 0, int tabIndex = 0);

    // Tables.
    int Count(ParamID id);
    int SetCount(ParamID id, int n);
    int Delete(ParamID id, int start, int num);
    int Resize(ParamID id, int n) { return SetCount(id, n); }
    int Append(ParamID id, int num, INode** values, int allocExtra = 0);
    int Append(ParamID id, int num, ReferenceTarget** values, int allocExtra = 0);
    int Append(ParamID id, int num, float* values, int allocExtra = 0);
    int Append(ParamID id, int num, int* values, int allocExtra = 0);
    int Insert(ParamID id, int start, int num, ReferenceTarget** values);

    // Animation of one value.
    bool IsAnimated(ParamID id, int tabIndex = 0);
    int GetKeyCount(ParamID id, int tabIndex = 0);
    // Resets every value to its default (no undo, no notification of the owner).
    void ResetAll();

    // Host side: the stored state of one value, for saving and loading scenes.
    // SetEntry refuses a value or key outside the parameter's range; keys are
    // put in time order, keeping the last of keys given at one time.
    const ParamEntry* GetEntry(ParamID id, int tabIndex = 0);
    BOOL SetEntry(ParamID id, int tabIndex, const ParamEntry& entry);

    // Reference target.
    int NumRefs() override;
    RefTargetHandle GetReference(int i) override;
    RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle target, PartID& partID,
                               RefMessage message, BOOL propagate) override;
    RefTargetHandle Clone(RemapDir& remap) override;
    SClass_ID SuperClassID() override { return PARAMETER_BLOCK2_CLASS_ID; }
    Class_ID ClassID() override { return Class_ID(0x82, 0); }
    void GetClassName(MSTR& s, bool) const override { s = L"ParamBlock2"; }

    // Maps open on this block (rollouts); each map registers itself.
    void SetMap(IParamMap2* map) { AddMap(map); }
    IParamMap2* GetMap() const { return maps_.empty() ? nullptr : maps_.front(); }
    IParamMap2* GetMap(MapID id) const;
    void AddMap(IParamMap2* map);
    void RemoveMap(IParamMap2* map);

    // Internal: replaces a whole parameter's stored state (undo and redo).
    void RestoreSlot(int index, const std::vector<ParamEntry>& entries, ParamID notifyId);
    const std::vector<ParamEntry>& SlotAt(int index) const { return slots_[index]; }

protected:
    void SetReference(int i, RefTargetHandle target) override;

private:
    BOOL Store(ParamID id, TimeValue t, PB2Value v, int tabIndex);
    BOOL Fetch(ParamID id, TimeValue t, PB2Value& v, Interval& valid, int tabIndex);
    bool LocateRef(int refIndex, int& paramIndex, int& entry);
    int RefIndexOf(int paramIndex, int entry);
    void Changed(ParamID id, int tabIndex);
    void RecordUndo(int index, const std::vector<ParamEntry>& before);
    void TellTabChanged(int index, tab_changes change, int start, int count);
    void PointEntryAt(int index, int entry, ReferenceTarget* target);

    ParamBlockDesc2* desc_;
    ReferenceMaker* owner_;
    std::vector<std::vector<ParamEntry>> slots_;
    ParamID lastNotify_ = -1;
    int lastNotifyTab_ = 0;
    std::vector<IParamMap2*> maps_;
};

IParamBlock2* CreateParameterBlock2(ParamBlockDesc2* desc, ReferenceMaker* owner);

// Animate mode: edits of animatable parameters at a time create keys.
void AnimateOn();
void AnimateOff();
BOOL Animating();
void SuspendAnimate();
void ResumeAnimate();
