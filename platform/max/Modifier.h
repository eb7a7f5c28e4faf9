#pragma once
// Object-space modifiers and the modifier stack: a derived object holds a
// base object and modifiers (index 0 at the top of the stack); evaluating it
// turns a copy of the base object into a triangle object and lets each
// modifier change that copy, bottom first.

#include <memory>
#include <vector>

#include "platform/max/Object.h"

class INode;

// What a modifier instance knows of the object it modifies.
class ModContext {
public:
    Box3* box = nullptr;
    Matrix3* tm = nullptr;
    void* localData = nullptr;
};

class Modifier : public BaseObject {
public:
    SClass_ID SuperClassID() override { return OSM_CLASS_ID; }
    // The interval over which the modifier's effect at t stays the same.
    virtual Interval LocalValidity(TimeValue) { return FOREVER; }
    virtual ChannelMask ChannelsUsed() = 0;
    virtual ChannelMask ChannelsChanged() = 0;
    // The object class the modifier works on.
    virtual Class_ID InputType() = 0;
    virtual void ModifyObject(TimeValue t, ModContext& mc, ObjectState* os, INode* node) = 0;
    bool IsEnabled() const { return enabled_; }
    void EnableMod() { enabled_ = true; }
    void DisableMod() { enabled_ = false; }

private:
    bool enabled_ = true;
};

inline constexpr Class_ID derivObjClassID(0x2005, 0);
constexpr SClass_ID GEN_DERIVOB_CLASS_ID = 0x00000002;

class IDerivedObject : public Object {
public:
    IDerivedObject();
    ~IDerivedObject() override;

    Object* GetObjRef() { return base_; }
    void ReferenceObject(Object* base) { ReplaceReference(0, base); }
    int NumModifiers() const { return static_cast<int>(modifiers_.size()); }
    Modifier* GetModifier(int i) {
        return i >= 0 && i < NumModifiers() ? modifiers_[i].modifier : nullptr;
    }
    ModContext* GetModContext(int i) {
        return i >= 0 && i < NumModifiers() ? modifiers_[i].context.get() : nullptr;
    }
    // Puts `modifier` at stack index `before` (0: the top); the derived
    // object owns the mod context (a new one when none is given).
    void AddModifier(Modifier* modifier, ModContext* mc = nullptr, int before = 0);
    void DeleteModifier(int i);

    // The stack's result at t: a triangle object this derived object owns.
    ObjectState Eval(TimeValue t) override;
    Interval ObjectValidity(TimeValue t) override;
    Object* FindBaseObject() override { return base_ ? base_->FindBaseObject() : nullptr; }
    int CanConvertToType(Class_ID id) override { return id == triObjectClassID; }
    Object* ConvertToType(TimeValue t, Class_ID id) override;
    void GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vp, Box3& box) override;
    int Display(TimeValue t, INode* inode, ViewExp* vpt, int flags) override;
    SClass_ID SuperClassID() override { return GEN_DERIVOB_CLASS_ID; }
    Class_ID ClassID() override { return derivObjClassID; }
    void GetClassName(MSTR& s, bool) const override { s = L"Derived Object"; }

    int NumRefs() override { return 1 + NumModifiers(); }
    RefTargetHandle GetReference(int i) override;
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage,
                               BOOL) override {
        return REF_SUCCEED;
    }

protected:
    void SetReference(int i, RefTargetHandle target) override;

private:
    struct Slot {
        Modifier* modifier = nullptr;
        std::unique_ptr<ModContext> context;
    };
    // The node that holds this derived object, if any.
    INode* OwnerNode();

    Object* base_ = nullptr;
    std::vector<Slot> modifiers_;
    TriObject* result_ = nullptr;
};

IDerivedObject* CreateDerivedObject(Object* base = nullptr);
