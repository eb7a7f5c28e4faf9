/*
 * Evaluates a modifier stack into one triangle object that the derived object owns and reuses.
 * Reference 0 is the base object and reference 1 + i is modifier i, so the slot list and the
 * reference numbers have to change together. Display, bounds and conversion call Eval first, and
 * each Eval overwrites the mesh that an earlier returned state points to.
 */
#include "platform/max/Modifier.h"

#include <algorithm>

#include "platform/max/Node.h"

IDerivedObject::IDerivedObject() : result_(CreateNewTriObject()) {}

IDerivedObject::~IDerivedObject() {
    // References are released while the slots and this class's overrides still exist; a base class
    // destructor could no longer reach them.
    DeleteAllRefs();
    delete result_;
}

void IDerivedObject::AddModifier(Modifier* modifier, ModContext* mc, int before) {
    const int index = std::clamp(before, 0, NumModifiers());
    Slot slot;
    slot.context.reset(mc ? mc : new ModContext());
    // The slot has to exist before the reference is set, because SetReference ignores an index
    // past the last slot.
    modifiers_.insert(modifiers_.begin() + index, std::move(slot));
    ReplaceReference(1 + index, modifier);
    NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

void IDerivedObject::DeleteModifier(int i) {
    if (i < 0 || i >= NumModifiers())
        return;
    // The reference goes first, while 1 + i still names this slot; after the erase that number
    // would mean the next modifier.
    DeleteReference(1 + i);
    modifiers_.erase(modifiers_.begin() + i);
    NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

RefTargetHandle IDerivedObject::GetReference(int i) {
    if (i == 0)
        return base_;
    return GetModifier(i - 1);
}

void IDerivedObject::SetReference(int i, RefTargetHandle target) {
    if (i == 0)
        base_ = static_cast<Object*>(target);
    else if (i - 1 < NumModifiers())
        modifiers_[i - 1].modifier = static_cast<Modifier*>(target);
}

INode* IDerivedObject::OwnerNode() {
    for (ReferenceMaker* maker : Dependents())
        if (auto* node = dynamic_cast<INode*>(maker))
            return node;
    return nullptr;
}

ObjectState IDerivedObject::Eval(TimeValue t) {
    result_->mesh = Mesh();
    result_->ResetChannelValidity(FOREVER);
    if (base_ == nullptr)
        return ObjectState(result_);
    base_->Eval(t);
    Object* converted = base_->ConvertToType(t, triObjectClassID);
    if (converted == nullptr)
        return ObjectState(result_);
    result_->mesh = static_cast<TriObject*>(converted)->mesh;
    // The conversion may hand back the base object itself, which must survive. A different object
    // is a temporary and is released once its mesh has been copied.
    if (converted != base_)
        converted->DeleteMe();
    result_->ResetChannelValidity(base_->ObjectValidity(t));
    ObjectState state(result_);
    INode* node = OwnerNode();
    // With three modifiers the order is 2, 1, 0, so each works on the output of those beneath it.
    for (int i = NumModifiers() - 1; i >= 0; --i) {
        Modifier* modifier = modifiers_[i].modifier;
        if (modifier == nullptr || !modifier->IsEnabled())
            continue;
        modifier->ModifyObject(t, *modifiers_[i].context, &state, node);
    }
    return state;
}

Interval IDerivedObject::ObjectValidity(TimeValue t) {
    Interval valid = base_ ? base_->ObjectValidity(t) : FOREVER;
    // Disabled modifiers do not narrow the result. A base valid over [0, 100] with a modifier
    // valid over [50, 200] gives [50, 100].
    for (const Slot& slot : modifiers_)
        if (slot.modifier != nullptr && slot.modifier->IsEnabled())
            valid &= slot.modifier->LocalValidity(t);
    return valid;
}

Object* IDerivedObject::ConvertToType(TimeValue t, Class_ID id) {
    if (id != triObjectClassID)
        return nullptr;
    Eval(t);
    // The caller gets its own copy, which a later Eval does not overwrite.
    TriObject* copy = CreateNewTriObject();
    copy->mesh = result_->mesh;
    return copy;
}

void IDerivedObject::GetLocalBoundBox(TimeValue t, INode*, ViewExp*, Box3& box) {
    Eval(t);
    box = result_->mesh.getBoundingBox();
}

int IDerivedObject::Display(TimeValue t, INode* inode, ViewExp* vpt, int flags) {
    Eval(t);
    return result_->Display(t, inode, vpt, flags);
}

IDerivedObject* CreateDerivedObject(Object* base) {
    auto* derived = new IDerivedObject();
    if (base != nullptr)
        derived->ReferenceObject(base);
    return derived;
}
