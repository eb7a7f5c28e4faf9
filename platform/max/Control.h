#pragma once
// Controllers: values that vary over time. A node's transform controller
// (position, rotation, scale) gives its transform relative to its parent;
// its position and rotation parts can be replaced by other controllers, such
// as key controllers or list controllers that add up several layers. Every
// edit is recorded for undo while the hold is on.

#include <memory>
#include <string>
#include <vector>

#include "platform/max/FunctionPublishing.h"
#include "platform/max/Matrix3.h"
#include "platform/max/Reference.h"

class INode;

constexpr SClass_ID CTRL_FLOAT_CLASS_ID = 0x9003;
constexpr SClass_ID CTRL_MATRIX3_CLASS_ID = 0x9008;
constexpr SClass_ID CTRL_POSITION_CLASS_ID = 0x900B;
constexpr SClass_ID CTRL_ROTATION_CLASS_ID = 0x900C;

inline constexpr Class_ID PRS_CONTROL_CLASS_ID(0x2005, 0);
inline constexpr Class_ID LININTERP_POSITION_CLASS_ID(0x2002, 0);
inline constexpr Class_ID LININTERP_ROTATION_CLASS_ID(0x2003, 0);
inline constexpr Class_ID POSLIST_CONTROL_CLASS_ID(0x4b4b1002, 0);
inline constexpr Class_ID ROTLIST_CONTROL_CLASS_ID(0x4b4b1003, 0);
// The node's own animation seen as position and rotation parts.
inline constexpr Class_ID NODE_POSITION_CLASS_ID(0x2006, 0x1);
inline constexpr Class_ID NODE_ROTATION_CLASS_ID(0x2006, 0x2);

inline constexpr Interface_ID LIST_CONTROLLER_INTERFACE(0x444e7687, 0x722e6e36);

// Absolute: the value replaces; relative: the value is applied to the one
// given (a matrix for position and rotation).
enum GetSetMethod { CTRL_ABSOLUTE = 0, CTRL_RELATIVE = 1 };

class Control : public ReferenceTarget {
public:
    // Position controllers read and write a Point3, rotation controllers a
    // Quat; relative reads apply the value to a Matrix3.
    virtual void GetValue(TimeValue t, void* val, Interval& valid,
                          GetSetMethod method = CTRL_ABSOLUTE) = 0;
    virtual void SetValue(TimeValue t, void* val, int commit = 1,
                          GetSetMethod method = CTRL_ABSOLUTE) = 0;
    // Takes over what `from` animates (list controllers: `from` becomes
    // their first item).
    virtual void Copy(Control*) {}
    virtual Control* GetPositionController() { return nullptr; }
    virtual Control* GetRotationController() { return nullptr; }
    virtual BOOL SetPositionController(Control*) { return FALSE; }
    virtual BOOL SetRotationController(Control*) { return FALSE; }
    virtual int NumKeys() { return 0; }
    virtual TimeValue GetKeyTime(int) { return 0; }
    // Puts `control` in sub-animatable slot `subAnim` (lists: as the item
    // of that index; the item count appends); false when it does not fit.
    virtual BOOL AssignController(Animatable*, int) { return FALSE; }
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage,
                               BOOL) override {
        return REF_SUCCEED;
    }
};

// The list-controller interface of position and rotation lists.
class IListControl : public BaseInterface {
public:
    virtual Interface_ID GetID() { return LIST_CONTROLLER_INTERFACE; }
    virtual int GetListCount() = 0;
    virtual void SetActive(int index) = 0;
    virtual int GetActive() = 0;
    virtual void DeleteItem(int index) = 0;
    virtual void SetName(int index, MSTR name) = 0;
    virtual MSTR GetName(int index) = 0;
    virtual Control* GetSubCtrl(int index) = 0;
};

// A position or rotation controller with keys: linear between positions,
// along the shorter arc between rotations, the first and last key held
// outside them. Without keys it holds one value. Set outside animate mode
// at a time without a key, an animated value moves as a whole.
class KeyControl : public Control {
public:
    explicit KeyControl(bool rotation);
    void GetValue(TimeValue t, void* val, Interval& valid, GetSetMethod method) override;
    void SetValue(TimeValue t, void* val, int commit, GetSetMethod method) override;
    void Copy(Control* from) override;
    int NumKeys() override { return static_cast<int>(keys_.size()); }
    TimeValue GetKeyTime(int i) override { return i >= 0 && i < NumKeys() ? keys_[i].time : 0; }
    SClass_ID SuperClassID() override {
        return rotation_ ? CTRL_ROTATION_CLASS_ID : CTRL_POSITION_CLASS_ID;
    }
    Class_ID ClassID() override {
        return rotation_ ? LININTERP_ROTATION_CLASS_ID : LININTERP_POSITION_CLASS_ID;
    }
    void GetClassName(MSTR& s, bool) const override {
        s = rotation_ ? L"Linear Rotation" : L"Linear Position";
    }
    RefTargetHandle Clone(RemapDir& remap) override;

    // The stored state: a value as a quaternion (rotation) or its x, y, z.
    struct Key {
        TimeValue time = 0;
        Quat value;
    };
    struct State {
        Quat value;
        std::vector<Key> keys;
    };
    const State& Stored() const { return state_; }
    void Restore(const State& state);

private:
    Quat Evaluate(TimeValue t, Interval& valid) const;
    bool rotation_;
    State state_;
    std::vector<Key>& keys_ = state_.keys;
};

// A list of position or rotation controllers whose values add up: positions
// are summed, rotations applied one after another, each later item in the
// local space of the ones before. Named items; the active one is the one
// users edit.
class ListControl : public Control, public IListControl {
public:
    explicit ListControl(bool rotation);
    ~ListControl() override;
    void GetValue(TimeValue t, void* val, Interval& valid, GetSetMethod method) override;
    // Edits reach the active item.
    void SetValue(TimeValue t, void* val, int commit, GetSetMethod method) override;
    void Copy(Control* from) override;
    SClass_ID SuperClassID() override {
        return rotation_ ? CTRL_ROTATION_CLASS_ID : CTRL_POSITION_CLASS_ID;
    }
    Class_ID ClassID() override {
        return rotation_ ? ROTLIST_CONTROL_CLASS_ID : POSLIST_CONTROL_CLASS_ID;
    }
    void GetClassName(MSTR& s, bool) const override {
        s = rotation_ ? L"Rotation List" : L"Position List";
    }
    BaseInterface* GetInterface(Interface_ID id) override {
        return id == LIST_CONTROLLER_INTERFACE ? static_cast<IListControl*>(this) : nullptr;
    }
    RefTargetHandle Clone(RemapDir& remap) override;
    int NumSubs() override { return GetListCount(); }
    Animatable* SubAnim(int i) override { return GetSubCtrl(i); }
    MSTR SubAnimName(int i, bool localized = true) override;
    // Puts `control` at item `index` (the item count appends); false for a
    // controller of another kind.
    BOOL AssignController(Animatable* control, int index) override;

    int GetListCount() override { return static_cast<int>(items_.size()); }
    void SetActive(int index) override;
    int GetActive() override { return active_; }
    void DeleteItem(int index) override;
    void SetName(int index, MSTR name) override;
    MSTR GetName(int index) override;
    Control* GetSubCtrl(int index) override;

    int NumRefs() override { return GetListCount(); }
    RefTargetHandle GetReference(int i) override { return GetSubCtrl(i); }

    // Undo and redo.
    void InsertItem(int index, Control* control, const MSTR& name);
    void RemoveItem(int index);

protected:
    void SetReference(int i, RefTargetHandle target) override;

private:
    struct Item {
        Control* control = nullptr;
        MSTR name;
    };
    bool rotation_;
    std::vector<Item> items_;
    int active_ = 0;
};

// A node's transform controller: position, rotation and, kept by the node,
// scale. Until a part is replaced, both parts are the node's own animation.
class PRSControl : public Control {
public:
    explicit PRSControl(INode* node);
    ~PRSControl() override;
    void GetValue(TimeValue t, void* val, Interval& valid, GetSetMethod method) override;
    void SetValue(TimeValue, void*, int, GetSetMethod) override {}
    Control* GetPositionController() override { return position_; }
    Control* GetRotationController() override { return rotation_; }
    BOOL SetPositionController(Control* control) override;
    BOOL SetRotationController(Control* control) override;
    SClass_ID SuperClassID() override { return CTRL_MATRIX3_CLASS_ID; }
    Class_ID ClassID() override { return PRS_CONTROL_CLASS_ID; }
    void GetClassName(MSTR& s, bool) const override { s = L"Position/Rotation/Scale"; }
    int NumRefs() override { return 2; }
    RefTargetHandle GetReference(int i) override;
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage,
                               BOOL) override;
    // Whether both parts are still the node's own animation.
    bool UsesNodeParts();
    // The node is going away: its parts stop reading it.
    void ForgetNode();

protected:
    void SetReference(int i, RefTargetHandle target) override;

private:
    BOOL SetPart(int which, Control* control, SClass_ID kind);
    INode* node_;
    // Shared with the node's own parts, which stop reading a dead node.
    std::shared_ptr<INode*> nodeLink_;
    Control* position_ = nullptr;
    Control* rotation_ = nullptr;
};

Control* NewDefaultPositionController();
Control* NewDefaultRotationController();

// The class descriptors of the list controllers (the application's own).
class ClassDesc2;
ClassDesc2* GetPositionListDesc();
ClassDesc2* GetRotationListDesc();
