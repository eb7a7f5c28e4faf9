#pragma once
// Scene nodes: a named, handled place in the scene hierarchy that references
// an object and a material and carries a transform that may vary over time.

#include <vector>

#include "platform/max/Matrix3.h"
#include "platform/max/Object.h"
#include "platform/max/Reference.h"

class Mtl;
class Control;
class PRSControl;

class INode : public ReferenceTarget {
public:
    explicit INode(ULONG handle, bool isRoot = false);
    ~INode() override;

    const MCHAR* GetName() const { return name_.data(); }
    void SetName(const MCHAR* name);
    ULONG GetHandle() const { return handle_; }
    bool IsRootNode() const { return isRoot_; }

    Object* GetObjectRef() { return object_; }
    void SetObjectRef(Object* object);
    // The world-state object at t (the object itself: this stand-in has no
    // modifier stacks).
    const ObjectState& EvalWorldState(TimeValue t, BOOL evalHidden = TRUE);

    INode* GetParentNode() { return parent_; }
    int NumberOfChildren() const { return static_cast<int>(children_.size()); }
    INode* GetChildNode(int i) { return i >= 0 && i < NumberOfChildren() ? children_[i] : nullptr; }
    // Links `child` under this node; keepTM keeps its world transform.
    void AttachChild(INode* child, int keepTM = 1);
    void Detach(TimeValue t, int keepTM = 1);

    // Transforms. The node transform is the pivot in world space; the object
    // transform adds the object offset; this stand-in has no space warps, so
    // the object transform after them is the object transform.
    Matrix3 GetNodeTM(TimeValue t, Interval* valid = nullptr);
    void SetNodeTM(TimeValue t, const Matrix3& tm);
    Matrix3 GetObjectTM(TimeValue t, Interval* valid = nullptr);
    Matrix3 GetObjTMAfterWSM(TimeValue t, Interval* valid = nullptr) {
        return GetObjectTM(t, valid);
    }
    Matrix3 GetObjTMBeforeWSM(TimeValue t, Interval* valid = nullptr) {
        return GetObjectTM(t, valid);
    }
    Matrix3 GetParentTM(TimeValue t);
    // The transform controller (position, rotation, scale), made on first
    // use; its position and rotation parts start as the node's own
    // animation below and may be replaced, for instance by list controllers
    // that layer more animation on top.
    Control* GetTMController();
    // The node's own animation relative to its parent (its keys or its
    // fixed transform), before any replaced controller part.
    Matrix3 OwnLocalTM(TimeValue t, Interval* valid) const;
    // Sets the node's own animation at t (a key in animate mode).
    void SetOwnLocalTM(TimeValue t, const Matrix3& local);
    // The transform controller changed: transforms are computed again.
    void TMControllerChanged() { TransformChanged(); }
    void SetObjOffsetPos(const Point3& p);
    void SetObjOffsetRot(const Quat& q);
    void SetObjOffsetScale(const Point3& s);
    Point3 GetObjOffsetPos() const { return offset_.t; }
    Quat GetObjOffsetRot() const { return offset_.q; }
    Point3 GetObjOffsetScale() const { return offset_.k; }
    // Host side: the local transform keys (empty when not animated).
    struct TransformKey {
        TimeValue time = 0;
        Matrix3 local;
    };
    const std::vector<TransformKey>& TransformKeys() const { return keys_; }
    void SetTransformKeys(std::vector<TransformKey> keys);

    Mtl* GetMtl() { return material_; }
    void SetMtl(Mtl* material);

    // User-defined properties: free text, one "key = value" a line.
    void GetUserPropBuffer(MSTR& buffer) const { buffer = userProps_; }
    void SetUserPropBuffer(const MSTR& buffer) { userProps_ = buffer; }
    // The value of the first line whose key matches (case-insensitive),
    // blanks trimmed; false when no line has the key.
    BOOL GetUserPropString(const MSTR& key, MSTR& value) const;

    int Selected() const { return selected_ ? 1 : 0; }
    int IsHidden(DWORD = 0, BOOL = FALSE) const { return hidden_ ? 1 : 0; }
    void Hide(BOOL onOff);
    // Selection goes through the core interface; it keeps this flag.
    void SetSelectedFlag(bool on) { selected_ = on; }

    SClass_ID SuperClassID() override { return BASENODE_CLASS_ID; }
    Class_ID ClassID() override { return Class_ID(1, 0); }
    void GetClassName(MSTR& s, bool) const override { s = L"Node"; }
    int NumRefs() override { return 2; }
    RefTargetHandle GetReference(int i) override;
    RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle target, PartID& partID,
                               RefMessage message, BOOL propagate) override;
    void DeleteThis() override { delete this; }

protected:
    void SetReference(int i, RefTargetHandle target) override;

private:
    Matrix3 LocalTM(TimeValue t, Interval* valid) const;
    void TransformChanged();
    // Forgets the world transforms of this node and everything below it.
    void ForgetWorldTM();
    bool HasInSubtree(const INode* node) const;

    ULONG handle_;
    bool isRoot_;
    MSTR name_;
    Object* object_ = nullptr;
    Mtl* material_ = nullptr;
    MSTR userProps_;
    INode* parent_ = nullptr;
    std::vector<INode*> children_;
    Matrix3 local_;
    std::vector<TransformKey> keys_;
    AffineParts offset_;
    // The world transform at one time, so that a deep hierarchy composes
    // each node once instead of walking to the top for every descendant.
    Matrix3 world_;
    Interval worldValid_;
    TimeValue worldTime_ = 0;
    bool worldKnown_ = false;
    bool selected_ = false;
    bool hidden_ = false;
    ObjectState worldState_;
    PRSControl* tmController_ = nullptr;
};
