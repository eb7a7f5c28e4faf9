#pragma once
// The reference system: makers hold references to targets, targets know their
// dependents and tell them of changes; cloning goes through a remap directory
// so shared targets are cloned once; a target whose last dependent lets go is
// deleted unless an undo record still needs it.

#include <map>
#include <vector>

#include "platform/max/MaxTypes.h"

class ReferenceMaker;
class ReferenceTarget;
class RemapDir;
class ISave;
class ILoad;
class IParamBlock2;
class BaseInterface;
using RefTargetHandle = ReferenceTarget*;
using RefMakerHandle = ReferenceMaker*;

using PartID = ULONG;
constexpr PartID PART_GEOM = 1 << 0;
constexpr PartID PART_TOPO = 1 << 1;
constexpr PartID PART_TEXMAP = 1 << 2;
constexpr PartID PART_MTL = 1 << 3;
constexpr PartID PART_SELECT = 1 << 4;
constexpr PartID PART_SUBSEL_TYPE = 1 << 5;
constexpr PartID PART_DISPLAY = 1 << 6;
constexpr PartID PART_VERTCOLOR = 1 << 7;
constexpr PartID PART_GFX_DATA = 1 << 8;
constexpr PartID PART_DISP_APPROX = 1 << 9;
constexpr PartID PART_EXTENSION = 1 << 10;
constexpr PartID PART_TM_CHAN = 1 << 11;
constexpr PartID PART_MTL_CHAN = 1 << 12;
constexpr PartID PART_OBJ = PART_GEOM | PART_TOPO;
constexpr PartID PART_TM = 1u << 31;
constexpr PartID PART_ALL = 0x00001FFFu | PART_TM;

using RefMessage = unsigned int;
constexpr RefMessage REFMSG_CHANGE = 0x00000001;
constexpr RefMessage REFMSG_TARGET_DELETED = 0x00000002;
constexpr RefMessage REFMSG_REF_DELETED = 0x00000003;
constexpr RefMessage REFMSG_NODE_NAMECHANGE = 0x00000004;
constexpr RefMessage REFMSG_SUBANIM_STRUCTURE_CHANGED = 0x00000005;
constexpr RefMessage REFMSG_NODE_MATERIAL_CHANGED = 0x00000006;
constexpr RefMessage REFMSG_NODE_LINK = 0x00000007;
constexpr RefMessage REFMSG_USER = 0x00010000;

enum RefResult { REF_FAIL = 0, REF_SUCCEED = 1, REF_DONTCARE = 2, REF_STOP = 3, REF_INVALID = 4 };

constexpr int DEP_ENUM_CONTINUE = 0;
constexpr int DEP_ENUM_HALT = 1;
constexpr int DEP_ENUM_SKIP = 2;

class DependentEnumProc {
public:
    virtual ~DependentEnumProc() = default;
    virtual int proc(ReferenceMaker* maker) = 0;
};

using IOResult = int;
constexpr IOResult IO_OK = 0;
constexpr IOResult IO_END = 1;
constexpr IOResult IO_ERROR = 2;

class Animatable {
public:
    virtual ~Animatable() = default;
    virtual void DeleteThis() { delete this; }
    virtual void GetClassName(MSTR& s, bool localized = true) const;
    virtual Class_ID ClassID() { return Class_ID(0, 0); }
    virtual SClass_ID SuperClassID() { return 0; }
    virtual int NumSubs() { return 0; }
    virtual Animatable* SubAnim(int) { return nullptr; }
    virtual MSTR SubAnimName(int, bool localized = true);
    virtual int NumParamBlocks() { return 0; }
    virtual IParamBlock2* GetParamBlock(int) { return nullptr; }
    virtual IParamBlock2* GetParamBlockByID(short id);
    virtual BaseInterface* GetInterface(Interface_ID) { return nullptr; }
    virtual void BeginEditParams(class IObjParam*, ULONG, Animatable*) {}
    virtual void EndEditParams(class IObjParam*, ULONG, Animatable*) {}
};

class ReferenceMaker : public Animatable {
public:
    ReferenceMaker() = default;
    ReferenceMaker(const ReferenceMaker&) = delete;
    ReferenceMaker& operator=(const ReferenceMaker&) = delete;
    ~ReferenceMaker() override;

    virtual int NumRefs() { return 0; }
    virtual RefTargetHandle GetReference(int) { return nullptr; }
    virtual RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle target,
                                       PartID& partID, RefMessage message, BOOL propagate) = 0;
    virtual IOResult Save(ISave*) { return IO_OK; }
    virtual IOResult Load(ILoad*) { return IO_OK; }
    virtual bool IsRefTarget() { return false; }

    // Points reference `which` at `target`, telling both targets; the old
    // target is deleted when this was its last dependent.
    RefResult ReplaceReference(int which, RefTargetHandle target, BOOL delOld = TRUE);
    RefResult DeleteReference(int which);
    RefResult DeleteAllRefs();
    // Same as DeleteAllRefs followed by DeleteThis.
    void DeleteMe();

protected:
    virtual void SetReference(int, RefTargetHandle) {}
    friend class ReferenceTarget;

private:
    // Called when `target` dies: clears every slot that points at it.
    void DropTarget(ReferenceTarget* target, bool notify);
    std::vector<ReferenceTarget*> targets_;  // one entry per referencing slot
};

// Dependents of every super class.
constexpr SClass_ID NOTIFY_ALL = 0xfffffff0;

class ReferenceTarget : public ReferenceMaker {
public:
    ~ReferenceTarget() override;
    bool IsRefTarget() override { return true; }

    // Tells every dependent (of super class `sclass` only, unless it is 0 or
    // NOTIFY_ALL); a dependent that answers REF_STOP does not pass the
    // message on to its own dependents.
    RefResult NotifyDependents(const Interval& changeInt, PartID partID, RefMessage message,
                               SClass_ID sclass = 0, BOOL propagate = TRUE,
                               RefTargetHandle target = nullptr);
    // Calls proc for this target and then, depth first, for every maker that
    // depends on it; each maker once. Returns 1 when the proc halted.
    int DoEnumDependents(DependentEnumProc* proc);
    const std::vector<ReferenceMaker*>& Dependents() const { return dependents_; }
    int NumDependents() const { return static_cast<int>(dependents_.size()); }

    virtual RefTargetHandle Clone(RemapDir& remap);
    virtual void BaseClone(ReferenceTarget* from, ReferenceTarget* to, RemapDir& remap);
    // Deletes the target now: dependents drop their references first.
    RefResult DeleteTarget();
    // Deletes the target when nothing depends on it and no undo record holds it.
    void MaybeAutoDelete();
    // Undo records keep the targets they may put back alive.
    void LockForUndo() { ++undoLocks_; }
    void UnlockForUndo();
    bool IsBeingDeleted() const { return deleting_; }

protected:
    // Targets that the scene owns (nodes) are never deleted automatically.
    void SetAutoDelete(bool on) { autoDelete_ = on; }

private:
    friend class ReferenceMaker;
    std::vector<ReferenceMaker*> dependents_;
    int undoLocks_ = 0;
    bool deleting_ = false;
    bool autoDelete_ = true;
};

class RemapDir {
public:
    virtual ~RemapDir() = default;
    virtual RefTargetHandle FindMapping(RefTargetHandle from);
    virtual void AddEntry(RefTargetHandle from, RefTargetHandle to);
    // The clone of `from` in this directory, made on first use.
    virtual RefTargetHandle CloneRef(RefTargetHandle from);
    virtual void PatchPointer(RefTargetHandle* patchThis, RefTargetHandle oldTarget);

private:
    std::map<RefTargetHandle, RefTargetHandle> map_;
};
using DefaultRemapDir = RemapDir;

RefTargetHandle CloneRefHierarchy(RefTargetHandle target);
