/*
 * Implements the controllers that animate a node's position and rotation. Key controllers hold a
 * value or interpolate between keys, list controllers combine several controllers of one kind, and
 * the node's transform controller holds one position and one rotation slot, which start out as
 * views onto the node's own transform. Positions and rotations share one path: a flag chooses the
 * kind, and key values are stored as quaternions either way. Edits put an undo record while
 * theHold is holding, then change the data and notify dependents or the node. The records lock the
 * controllers they name, so these survive while detached.
 */
#include "platform/max/Control.h"

#include <algorithm>
#include <memory>

#include "platform/max/ClassDesc.h"
#include "platform/max/Hold.h"
#include "platform/max/KeyOrder.h"
#include "platform/max/Node.h"

namespace {

Point3 AsPoint(const Quat& q) {
    return Point3(q.x, q.y, q.z);
}
// A position travels in x, y and z with w at 0, so one key type serves both kinds of controller;
// AsPoint drops w again.
Quat AsQuat(const Point3& p) {
    return Quat(p.x, p.y, p.z, 0.0f);
}
Matrix3 RotationMatrix(const Quat& q) {
    Matrix3 m;
    q.MakeMatrix(m);
    return m;
}

// Keeps a target alive while an undo record may put it back.
class TargetLock {
public:
    explicit TargetLock(ReferenceTarget* target) : target_(target) {
        if (target_ != nullptr)
            target_->LockForUndo();
    }
    // A copy would unlock the target a second time without having locked it, so copying is ruled
    // out. A null target is accepted and ignored.
    TargetLock(const TargetLock&) = delete;
    TargetLock& operator=(const TargetLock&) = delete;
    ~TargetLock() {
        if (target_ != nullptr)
            target_->UnlockForUndo();
    }

private:
    ReferenceTarget* target_;
};

// Undo and redo swap whole states. Restore first saves the present state in after_ and then puts
// before_ back, so Redo relies on a Restore having run earlier.
class KeyStateRestore : public RestoreObj {
public:
    KeyStateRestore(KeyControl* control, KeyControl::State before)
        : control_(control), lock_(control), before_(std::move(before)) {}
    void Restore(int) override {
        after_ = control_->Stored();
        control_->Restore(before_);
    }
    void Redo() override { control_->Restore(after_); }
    MSTR Description() override { return MSTR(L"Controller keys"); }

private:
    KeyControl* control_;
    TargetLock lock_;
    KeyControl::State before_;
    KeyControl::State after_;
};

// One record type covers both adding and deleting an item: inserted_ tells which was done, undo
// does the opposite and redo repeats it. The controller has its own lock because, once out of the
// list, the list's slot no longer keeps it alive.
class ListItemRestore : public RestoreObj {
public:
    ListItemRestore(ListControl* list, int index, Control* control, MSTR name, bool inserted)
        : list_(list),
          listLock_(list),
          control_(control),
          controlLock_(control),
          index_(index),
          name_(std::move(name)),
          inserted_(inserted) {}
    void Restore(int) override { Apply(!inserted_); }
    void Redo() override { Apply(inserted_); }
    MSTR Description() override { return MSTR(L"List item"); }

private:
    // InsertItem and RemoveItem put no undo records themselves, so replaying them here does not
    // record the change again.
    void Apply(bool insert) {
        if (insert)
            list_->InsertItem(index_, control_, name_);
        else
            list_->RemoveItem(index_);
    }
    ListControl* list_;
    TargetLock listLock_;
    Control* control_;
    TargetLock controlLock_;
    int index_;
    MSTR name_;
    bool inserted_;
};

class ListNameRestore : public RestoreObj {
public:
    ListNameRestore(ListControl* list, int index, MSTR before, MSTR after)
        : list_(list), lock_(list), index_(index), before_(before), after_(after) {}
    void Restore(int) override { list_->SetName(index_, before_); }
    void Redo() override { list_->SetName(index_, after_); }

private:
    ListControl* list_;
    TargetLock lock_;
    int index_;
    MSTR before_;
    MSTR after_;
};

// A part of the node's own transform animation: its translation or its
// rotation. The node's scale stays the node's.
class NodePartControl : public Control {
public:
    NodePartControl(std::shared_ptr<INode*> node, bool rotation)
        : node_(std::move(node)), rotation_(rotation) {}
    // Splits the node's own local matrix and returns one part of it. In relative mode the part is
    // multiplied onto the left of the caller's matrix; otherwise val must point to a Quat for a
    // rotation or a Point3 for a position. Once the node is forgotten, a default matrix is split
    // instead.
    void GetValue(TimeValue t, void* val, Interval& valid, GetSetMethod method) override {
        AffineParts parts;
        INode* node = *node_;
        decomp_affine(node != nullptr ? node->OwnLocalTM(t, &valid) : Matrix3(), &parts);
        if (method == CTRL_RELATIVE) {
            auto* m = static_cast<Matrix3*>(val);
            *m = (rotation_ ? RotationMatrix(parts.q) : TransMatrix(parts.t)) * *m;
        } else if (rotation_) {
            *static_cast<Quat*>(val) = parts.q;
        } else {
            *static_cast<Point3*>(val) = parts.t;
        }
    }
    void SetValue(TimeValue t, void* val, int, GetSetMethod) override {
        INode* node = *node_;
        if (node == nullptr)
            return;
        // The whole matrix is split, one part is swapped and the rest is put together again, so
        // setting the rotation keeps the translation and scale, and setting the translation keeps
        // the rotation and scale.
        AffineParts parts;
        decomp_affine(node->OwnLocalTM(t, nullptr), &parts);
        if (rotation_)
            parts.q = *static_cast<Quat*>(val);
        else
            parts.t = *static_cast<Point3*>(val);
        node->SetOwnLocalTM(t, ComposeMatrix(parts));
    }
    SClass_ID SuperClassID() override {
        return rotation_ ? CTRL_ROTATION_CLASS_ID : CTRL_POSITION_CLASS_ID;
    }
    Class_ID ClassID() override {
        return rotation_ ? NODE_ROTATION_CLASS_ID : NODE_POSITION_CLASS_ID;
    }
    void GetClassName(MSTR& s, bool) const override {
        s = rotation_ ? L"Node Rotation" : L"Node Position";
    }
    int NumKeys() override {
        INode* node = *node_;
        return node != nullptr ? static_cast<int>(node->TransformKeys().size()) : 0;
    }

private:
    std::shared_ptr<INode*> node_;
    bool rotation_;
};

// The one template argument picks the names, both ids and the flag given to ListControl, so the
// descriptor cannot disagree with the object it creates.
template <bool Rotation>
class ListControlDesc : public ClassDesc2 {
public:
    int IsPublic() override { return TRUE; }
    void* Create(BOOL) override { return new ListControl(Rotation); }
    const MCHAR* ClassName() override { return Rotation ? L"Rotation List" : L"Position List"; }
    const MCHAR* NonLocalizedClassName() override { return ClassName(); }
    SClass_ID SuperClassID() override {
        return Rotation ? CTRL_ROTATION_CLASS_ID : CTRL_POSITION_CLASS_ID;
    }
    Class_ID ClassID() override {
        return Rotation ? ROTLIST_CONTROL_CLASS_ID : POSLIST_CONTROL_CLASS_ID;
    }
    const MCHAR* Category() override { return L""; }
};

}  // namespace

// Key controllers.

KeyControl::KeyControl(bool rotation) : rotation_(rotation) {
    // Matches what AsQuat produces for the point (0, 0, 0), with w at 0 as for other stored
    // positions.
    if (!rotation_)
        state_.value = Quat(0.0f, 0.0f, 0.0f, 0.0f);
}

// Returns the value at t and narrows `valid` to the times for which it holds. Without keys the
// value is constant and `valid` is left as it came. Before the first key and after the last one
// the end value is held, so those ranges stay valid as a whole. A single key is fully handled by
// these two cases.
Quat KeyControl::Evaluate(TimeValue t, Interval& valid) const {
    if (keys_.empty())
        return state_.value;
    if (t <= keys_.front().time) {
        valid &= Interval(TIME_NegInfinity, keys_.front().time);
        return keys_.front().value;
    }
    if (t >= keys_.back().time) {
        valid &= Interval(keys_.back().time, TIME_PosInfinity);
        return keys_.back().value;
    }
    // The end cases have returned, so t lies strictly between the first and last key, and both
    // `next` and the key before it exist. With keys at 0, 100 and 200 and t = 100, `next` is the
    // key at 200 and `prev` the one at 100.
    auto next = std::upper_bound(keys_.begin(), keys_.end(), t,
                                 [](TimeValue time, const Key& k) { return time < k.time; });
    auto prev = next - 1;
    // Between keys the value changes with time, so the result counts for this one instant.
    valid &= Interval(t, t);
    const float u = KeyFraction(prev->time, next->time, t);
    if (rotation_)
        return Slerp(prev->value, next->value, u);
    return AsQuat(KeyBlend(AsPoint(prev->value), AsPoint(next->value), u));
}

void KeyControl::GetValue(TimeValue t, void* val, Interval& valid, GetSetMethod method) {
    const Quat v = Evaluate(t, valid);
    if (method == CTRL_RELATIVE) {
        auto* m = static_cast<Matrix3*>(val);
        *m = (rotation_ ? RotationMatrix(v) : TransMatrix(AsPoint(v))) * *m;
    } else if (rotation_) {
        *static_cast<Quat*>(val) = v;
    } else {
        *static_cast<Point3*>(val) = AsPoint(v);
    }
}

// Stores a value in one of three ways: as a key at t while animating, as a shift of the existing
// keys when not animating, or as the constant value when there are no keys. val points to a Quat
// or a Point3 according to the controller's kind, in relative mode too.
void KeyControl::SetValue(TimeValue t, void* val, int, GetSetMethod method) {
    Quat v;
    if (rotation_)
        v = static_cast<Quat*>(val)->Normalize();
    else
        v = AsQuat(*static_cast<Point3*>(val));
    // A relative value is turned into an absolute one first, so the code below handles one case.
    // For a position that reads (4, 0, 0) at t, a relative (3, 0, 0) becomes (7, 0, 0).
    if (method == CTRL_RELATIVE) {
        Interval ignored = FOREVER;
        const Quat current = Evaluate(t, ignored);
        v = rotation_ ? Quat(RotationMatrix(v) * RotationMatrix(current))
                      : AsQuat(AsPoint(current) + AsPoint(v));
    }
    // The record takes state_ as it stands, so it has to be made before the edit.
    if (theHold.Holding())
        theHold.Put(new KeyStateRestore(this, state_));
    if (Animating()) {
        // Finds the first key at or after t, which keeps the keys sorted and unique in time, as
        // Evaluate's search needs. With keys at 0 and 100, t = 100 overwrites the second key and t
        // = 50 inserts between them.
        auto it = std::lower_bound(keys_.begin(), keys_.end(), t,
                                   [](const Key& k, TimeValue time) { return k.time < time; });
        if (it != keys_.end() && it->time == t)
            it->value = v;
        else
            keys_.insert(it, {t, v});
    } else if (!keys_.empty()) {
        Interval ignored = FOREVER;
        // Read once before the loop, since changing the keys would change what Evaluate returns.
        // Keys move by the difference between the new and current value: position keys at x = 0
        // and 10, with 4 read at t and 7 set, become 3 and 13. For rotations, a key equal to the
        // current value becomes exactly v.
        const Quat current = Evaluate(t, ignored);
        for (Key& key : keys_) {
            if (rotation_)
                key.value = Quat(RotationMatrix(key.value) * Inverse(RotationMatrix(current)) *
                                 RotationMatrix(v));
            else
                key.value = AsQuat(AsPoint(key.value) + AsPoint(v) - AsPoint(current));
        }
    } else {
        state_.value = v;
    }
    NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

// Takes over the source's value at time 0. It is read through GetValue, so the source may be a
// different class of controller as long as it is of the same kind; null or another kind changes
// nothing.
void KeyControl::Copy(Control* from) {
    if (from == nullptr || from->SuperClassID() != SuperClassID())
        return;
    Interval ignored = FOREVER;
    State state;
    if (rotation_)
        from->GetValue(0, &state.value, ignored, CTRL_ABSOLUTE);
    else {
        Point3 p;
        from->GetValue(0, &p, ignored, CTRL_ABSOLUTE);
        state.value = AsQuat(p);
    }
    if (theHold.Holding())
        theHold.Put(new KeyStateRestore(this, state_));
    Restore(state);
}

// Shared by undo, redo and Copy. It puts no undo record, so a caller that wants one must make it
// first.
void KeyControl::Restore(const State& state) {
    state_ = state;
    NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

RefTargetHandle KeyControl::Clone(RemapDir& remap) {
    auto* clone = new KeyControl(rotation_);
    clone->state_ = state_;
    BaseClone(this, clone, remap);
    return clone;
}

Control* NewDefaultPositionController() {
    return new KeyControl(false);
}

Control* NewDefaultRotationController() {
    return new KeyControl(true);
}

// List controllers.

ListControl::ListControl(bool rotation) : rotation_(rotation) {}

ListControl::~ListControl() = default;

// Combines the items in list order. Positions add up: (1, 0, 0) and (0, 2, 0) give (1, 2, 0).
// Rotations multiply, each later item on the left of those before it. The same `valid` goes to
// each child, so each can narrow it. Empty slots are skipped, and an empty position list gives
// zero.
void ListControl::GetValue(TimeValue t, void* val, Interval& valid, GetSetMethod method) {
    Matrix3 layered;
    Point3 sum(0.0f, 0.0f, 0.0f);
    for (const Item& item : items_) {
        if (item.control == nullptr)
            continue;
        if (rotation_) {
            Quat q;
            item.control->GetValue(t, &q, valid, CTRL_ABSOLUTE);
            layered = RotationMatrix(q) * layered;
        } else {
            Point3 p;
            item.control->GetValue(t, &p, valid, CTRL_ABSOLUTE);
            sum += p;
        }
    }
    // Children are asked for absolute values, so the combined result is applied to the caller's
    // matrix just once here.
    if (method == CTRL_RELATIVE) {
        auto* m = static_cast<Matrix3*>(val);
        *m = (rotation_ ? layered : TransMatrix(sum)) * *m;
    } else if (rotation_) {
        *static_cast<Quat*>(val) = Quat(layered);
    } else {
        *static_cast<Point3*>(val) = sum;
    }
}

// The value goes to the active item's controller alone. GetSubCtrl returns null for an empty list
// or an empty slot, and the call then does nothing.
void ListControl::SetValue(TimeValue t, void* val, int commit, GetSetMethod method) {
    if (Control* active = GetSubCtrl(active_))
        active->SetValue(t, val, commit, method);
}

// Appends rather than replaces: another list of the same kind adds its controllers in order, and a
// single controller becomes one new item. The list itself is refused as a source, because the loop
// rereads the source's count while appending and would never end.
void ListControl::Copy(Control* from) {
    if (from == nullptr || from == this || from->SuperClassID() != SuperClassID())
        return;
    if (from->ClassID() == ClassID()) {
        auto* other = static_cast<ListControl*>(from);
        for (int i = 0; i < other->GetListCount(); ++i)
            AssignController(other->GetSubCtrl(i), GetListCount());
        return;
    }
    AssignController(from, GetListCount());
}

// Adds a controller as a new unnamed item and returns FALSE for null, for this list itself and for
// a controller of the other kind.
BOOL ListControl::AssignController(Animatable* animatable, int index) {
    auto* control = dynamic_cast<Control*>(animatable);
    if (control == nullptr || control == this || control->SuperClassID() != SuperClassID())
        return FALSE;
    // Clamped before use so that the undo record names the slot really filled: index 99 on a list
    // of two items becomes 2, which appends.
    index = std::clamp(index, 0, GetListCount());
    InsertItem(index, control, MSTR());
    if (theHold.Holding())
        theHold.Put(new ListItemRestore(this, index, control, MSTR(), true));
    return TRUE;
}

void ListControl::InsertItem(int index, Control* control, const MSTR& name) {
    index = std::clamp(index, 0, GetListCount());
    // The empty slot has to exist before ReplaceReference, because SetReference ignores an index
    // outside the list. The controller is then set through the reference system rather than
    // written straight into the item.
    items_.insert(items_.begin() + index, Item{nullptr, name});
    ReplaceReference(index, control);
    // Keeps the same item active when one is inserted at or before it: active 1 with an insert at
    // 0 becomes 2. The first item of an empty list leaves active_ at 0.
    if (GetListCount() > 1 && index <= active_)
        ++active_;
    NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

void ListControl::RemoveItem(int index) {
    if (index < 0 || index >= GetListCount())
        return;
    // The slot lets go of its controller, which dies unless an undo record
    // holds it.
    ReplaceReference(index, nullptr);
    items_.erase(items_.begin() + index);
    // Follows the active item when an earlier one goes, and steps back when the last one was
    // active. With three items and active 2, removing item 0 or item 2 leaves active 1. Removing
    // the sole item leaves 0, not -1.
    if (active_ > index || active_ >= GetListCount())
        active_ = std::max(active_ - 1, 0);
    NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

void ListControl::DeleteItem(int index) {
    if (index < 0 || index >= GetListCount())
        return;
    Control* control = items_[index].control;
    const MSTR name = items_[index].name;
    // The record must come before RemoveItem: its lock keeps the controller alive when the slot
    // lets go of it.
    if (theHold.Holding())
        theHold.Put(new ListItemRestore(this, index, control, name, false));
    RemoveItem(index);
}

void ListControl::SetActive(int index) {
    if (index >= 0 && index < GetListCount())
        active_ = index;
}

void ListControl::SetName(int index, MSTR name) {
    if (index < 0 || index >= GetListCount())
        return;
    // The record takes both names, so it is made before `name` is moved into the item.
    if (theHold.Holding())
        theHold.Put(new ListNameRestore(this, index, items_[index].name, name));
    items_[index].name = std::move(name);
}

MSTR ListControl::GetName(int index) {
    return index >= 0 && index < GetListCount() ? items_[index].name : MSTR();
}

MSTR ListControl::SubAnimName(int i, bool) {
    return GetName(i);
}

Control* ListControl::GetSubCtrl(int index) {
    return index >= 0 && index < GetListCount() ? items_[index].control : nullptr;
}

// The cast is unchecked: AssignController has tested the type and kind, but a caller that sets a
// reference directly must pass a Control or null.
void ListControl::SetReference(int i, RefTargetHandle target) {
    if (i >= 0 && i < GetListCount())
        items_[i].control = static_cast<Control*>(target);
}

RefTargetHandle ListControl::Clone(RemapDir& remap) {
    auto* clone = new ListControl(rotation_);
    for (int i = 0; i < GetListCount(); ++i)
        clone->InsertItem(i, static_cast<Control*>(remap.CloneRef(items_[i].control)),
                          items_[i].name);
    // Copied after the inserts, which could shift it: with active_ already at 2, inserting item 1
    // would push it to 3.
    clone->active_ = active_;
    BaseClone(this, clone, remap);
    return clone;
}

// Created on first use and never deleted, so the pointer can stay in the class directory.
ClassDesc2* GetPositionListDesc() {
    static auto* desc = new ListControlDesc<false>();
    return desc;
}

ClassDesc2* GetRotationListDesc() {
    static auto* desc = new ListControlDesc<true>();
    return desc;
}

// The node's transform controller.

namespace {

// Undo and redo put the old or new controller back through the public setters, so the node is told
// as in a normal edit. Both controllers are locked because whichever one is out of the slot is no
// longer held by it.
class PartRestore : public RestoreObj {
public:
    PartRestore(PRSControl* prs, bool rotation, Control* before, Control* after)
        : prs_(prs),
          prsLock_(prs),
          rotation_(rotation),
          before_(before),
          beforeLock_(before),
          after_(after),
          afterLock_(after) {}
    void Restore(int) override { Put(before_); }
    void Redo() override { Put(after_); }

private:
    void Put(Control* control) {
        if (rotation_)
            prs_->SetRotationController(control);
        else
            prs_->SetPositionController(control);
    }
    PRSControl* prs_;
    TargetLock prsLock_;
    bool rotation_;
    Control* before_;
    TargetLock beforeLock_;
    Control* after_;
    TargetLock afterLock_;
};

}  // namespace

PRSControl::PRSControl(INode* node) : node_(node) {
    // The node owns its controller: only the node deletes it.
    SetAutoDelete(false);
    // Both part controllers share this one cell holding the node pointer instead of keeping copies
    // of the pointer, so ForgetNode can cut them off together by clearing it.
    auto link = std::make_shared<INode*>(node);
    nodeLink_ = link;
    ReplaceReference(0, new NodePartControl(link, false));
    ReplaceReference(1, new NodePartControl(link, true));
}

PRSControl::~PRSControl() = default;

// To be called before the node goes away. Clearing the shared cell also reaches part controllers
// that have left their slots but are still held by an undo record; they then see a null node.
void PRSControl::ForgetNode() {
    node_ = nullptr;
    if (nodeLink_)
        *nodeLink_ = nullptr;
}

// The result comes from the node, not from the two slots here. It overwrites the caller's matrix
// whatever the method says, and without a node it is a default matrix.
void PRSControl::GetValue(TimeValue t, void* val, Interval& valid, GetSetMethod) {
    auto* m = static_cast<Matrix3*>(val);
    *m = node_ != nullptr ? node_->OwnLocalTM(t, &valid) : Matrix3();
}

RefTargetHandle PRSControl::GetReference(int i) {
    return i == 0 ? position_ : i == 1 ? rotation_ : nullptr;
}

void PRSControl::SetReference(int i, RefTargetHandle target) {
    if (i == 0)
        position_ = static_cast<Control*>(target);
    if (i == 1)
        rotation_ = static_cast<Control*>(target);
}

// The message and its sender do not matter: a change in either slot's controller is passed on to
// the node until ForgetNode has been called.
RefResult PRSControl::NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage,
                                       BOOL) {
    if (node_ != nullptr)
        node_->TMControllerChanged();
    return REF_SUCCEED;
}

// True while both slots still hold the node's own parts. Replacing either one, or emptying a slot,
// makes it false.
bool PRSControl::UsesNodeParts() {
    return position_ != nullptr && rotation_ != nullptr &&
           position_->ClassID() == NODE_POSITION_CLASS_ID &&
           rotation_->ClassID() == NODE_ROTATION_CLASS_ID;
}

// Slot 0 is the position and 1 the rotation; `kind` must be the matching superclass id. Null or
// the wrong kind is refused with FALSE, while setting the controller already in place succeeds
// without an undo record or a notice to the node.
BOOL PRSControl::SetPart(int which, Control* control, SClass_ID kind) {
    if (control == nullptr || control->SuperClassID() != kind)
        return FALSE;
    Control* before = which == 0 ? position_ : rotation_;
    if (before == control)
        return TRUE;
    // Made before the slot changes, so the lock on the old controller is in place when
    // ReplaceReference drops it.
    if (theHold.Holding())
        theHold.Put(new PartRestore(this, which == 1, before, control));
    ReplaceReference(which, control);
    if (node_ != nullptr)
        node_->TMControllerChanged();
    return TRUE;
}

BOOL PRSControl::SetPositionController(Control* control) {
    return SetPart(0, control, CTRL_POSITION_CLASS_ID);
}

BOOL PRSControl::SetRotationController(Control* control) {
    return SetPart(1, control, CTRL_ROTATION_CLASS_ID);
}
