/*
 * Keeps both ends of each reference in step: the maker lists its targets, the target lists its
 * dependents, with one entry per slot. ReplaceReference is the route for changing a slot, and
 * dropping the last dependent can delete the target. Change messages and enumeration travel the
 * other way, from a target up through its dependents. Deletion first detaches dependents, then
 * releases the object's own references. Cloning uses a RemapDir that remembers which copy belongs
 * to which original.
 */
#include "platform/max/Reference.h"

#include <algorithm>
#include <set>

#include "platform/max/Hold.h"

void Animatable::GetClassName(MSTR& s, bool) const {
    s = L"";
}
MSTR Animatable::SubAnimName(int, bool) {
    return MSTR();
}
IParamBlock2* Animatable::GetParamBlockByID(short) {
    return nullptr;
}

ReferenceMaker::~ReferenceMaker() {
    // A maker destroyed without dropping its references lets go of them here,
    // so targets never keep a dead dependent.
    std::vector<ReferenceTarget*> targets;
    // Works from targets_ because the derived class and its slots are already gone here, so
    // NumRefs would answer 0. All links are cut before the second loop can delete a target.
    targets.swap(targets_);
    for (ReferenceTarget* target : targets) {
        auto& deps = target->dependents_;
        auto it = std::find(deps.begin(), deps.end(), this);
        if (it != deps.end())
            deps.erase(it);
    }
    for (ReferenceTarget* target : targets)
        target->MaybeAutoDelete();
}

RefResult ReferenceMaker::ReplaceReference(int which, RefTargetHandle target, BOOL delOld) {
    if (which < 0 || which >= NumRefs())
        return REF_FAIL;
    ReferenceTarget* old = GetReference(which);
    if (old == target)
        return REF_SUCCEED;
    // The new target is linked before the old one is released. If the old target held the last
    // other reference to it, deleting the old one first would delete the new one too.
    if (target != nullptr) {
        target->dependents_.push_back(this);
        targets_.push_back(target);
    }
    SetReference(which, target);
    if (old != nullptr) {
        auto& deps = old->dependents_;
        // Removes a single entry, since another slot may point at the same target. With slots 0
        // and 1 both on one target, emptying slot 0 leaves one dependent entry and the target
        // survives.
        auto it = std::find(deps.begin(), deps.end(), this);
        if (it != deps.end())
            deps.erase(it);
        auto mine = std::find(targets_.begin(), targets_.end(), old);
        if (mine != targets_.end())
            targets_.erase(mine);
        if (delOld)
            old->MaybeAutoDelete();
    }
    return REF_SUCCEED;
}

RefResult ReferenceMaker::DeleteReference(int which) {
    return ReplaceReference(which, nullptr);
}

RefResult ReferenceMaker::DeleteAllRefs() {
    for (int i = NumRefs() - 1; i >= 0; --i)
        DeleteReference(i);
    return REF_SUCCEED;
}

void ReferenceMaker::DeleteMe() {
    if (IsRefTarget()) {
        // A target may have dependents that must be told, which the plain path below does not do.
        static_cast<ReferenceTarget*>(this)->DeleteTarget();
        return;
    }
    DeleteAllRefs();
    DeleteThis();
}

void ReferenceMaker::DropTarget(ReferenceTarget* target, bool notify) {
    // Writes the slots directly: ReplaceReference would edit the dying target's dependents list,
    // which the caller is already handling. Slots are cleared before the message so that the
    // handler finds no stale pointer.
    for (int i = 0; i < NumRefs(); ++i)
        if (GetReference(i) == target)
            SetReference(i, nullptr);
    std::erase(targets_, target);
    if (notify) {
        PartID part = PART_ALL;
        NotifyRefChanged(FOREVER, target, part, REFMSG_TARGET_DELETED, TRUE);
    }
}

ReferenceTarget::~ReferenceTarget() {
    deleting_ = true;
    std::vector<ReferenceMaker*> dependents;
    dependents.swap(dependents_);
    // No message is sent, because the derived part of this target has already been destroyed.
    for (ReferenceMaker* maker : dependents)
        maker->DropTarget(this, false);
}

RefResult ReferenceTarget::NotifyDependents(const Interval& changeInt, PartID partID,
                                            RefMessage message, SClass_ID sclass, BOOL propagate,
                                            RefTargetHandle target) {
    // Reference graphs may form loops through node tables; a bounded depth
    // stops a message from circling.
    thread_local int depth = 0;
    if (depth > 64)
        return REF_SUCCEED;
    ++depth;
    ReferenceTarget* source = target ? target : this;
    // Handlers may add or drop references, so the loop walks a copy and skips makers that are no
    // longer in the live list.
    std::vector<ReferenceMaker*> dependents = dependents_;
    for (ReferenceMaker* maker : dependents) {
        if (std::find(dependents_.begin(), dependents_.end(), maker) == dependents_.end())
            continue;
        // A maker filtered out here does not pass the message on to its own dependents either.
        if (sclass != 0 && sclass != NOTIFY_ALL && maker->SuperClassID() != sclass)
            continue;
        // A fresh copy per maker: the handler may change it, and the change goes up that maker's
        // branch without affecting its siblings.
        PartID part = partID;
        RefResult result = maker->NotifyRefChanged(changeInt, source, part, message, propagate);
        if (result == REF_STOP || !propagate || !maker->IsRefTarget())
            continue;
        // The null target makes the maker itself the source at the next level.
        static_cast<ReferenceTarget*>(maker)->NotifyDependents(changeInt, part, message, sclass,
                                                               propagate, nullptr);
    }
    --depth;
    return REF_SUCCEED;
}

namespace {
int EnumDependentsFrom(ReferenceMaker* maker, DependentEnumProc* proc,
                       std::set<ReferenceMaker*>& visited) {
    // Ends loops and keeps a maker reached by two paths from being processed twice.
    if (!visited.insert(maker).second)
        return 0;
    int answer = proc->proc(maker);
    if (answer == DEP_ENUM_HALT)
        return 1;
    if (answer == DEP_ENUM_SKIP || !maker->IsRefTarget())
        return 0;
    std::vector<ReferenceMaker*> dependents = static_cast<ReferenceTarget*>(maker)->Dependents();
    for (ReferenceMaker* dependent : dependents)
        if (EnumDependentsFrom(dependent, proc, visited))
            return 1;
    return 0;
}
}  // namespace

int ReferenceTarget::DoEnumDependents(DependentEnumProc* proc) {
    if (proc == nullptr)
        return 0;
    std::set<ReferenceMaker*> visited;
    return EnumDependentsFrom(this, proc, visited);
}

RefTargetHandle ReferenceTarget::Clone(RemapDir&) {
    return nullptr;
}
void ReferenceTarget::BaseClone(ReferenceTarget*, ReferenceTarget*, RemapDir&) {}

RefResult ReferenceTarget::DeleteTarget() {
    if (deleting_)
        return REF_FAIL;
    // Set before anything else, so a lock released or a dependent dropped during the steps below
    // cannot start a second deletion.
    deleting_ = true;
    // Undo records must not put back a pointer to a dead target.
    if (undoLocks_ > 0)
        theHold.Reset();
    std::vector<ReferenceMaker*> dependents = dependents_;
    for (ReferenceMaker* maker : dependents) {
        auto it = std::find(dependents_.begin(), dependents_.end(), maker);
        if (it == dependents_.end())
            continue;
        dependents_.erase(it);
        maker->DropTarget(this, true);
    }
    DeleteAllRefs();
    DeleteThis();
    return REF_SUCCEED;
}

void ReferenceTarget::MaybeAutoDelete() {
    if (deleting_ || !autoDelete_ || undoLocks_ > 0 || !dependents_.empty())
        return;
    DeleteTarget();
}

void ReferenceTarget::UnlockForUndo() {
    if (undoLocks_ > 0)
        --undoLocks_;
    // This may delete the object, so a caller must not use it afterwards unless something else
    // keeps it alive.
    MaybeAutoDelete();
}

RefTargetHandle RemapDir::FindMapping(RefTargetHandle from) {
    auto it = map_.find(from);
    return it == map_.end() ? nullptr : it->second;
}

void RemapDir::AddEntry(RefTargetHandle from, RefTargetHandle to) {
    map_[from] = to;
}

RefTargetHandle RemapDir::CloneRef(RefTargetHandle from) {
    if (from == nullptr)
        return nullptr;
    if (RefTargetHandle mapped = FindMapping(from))
        return mapped;
    // A null clone is not recorded, so a later request for the same original tries again.
    RefTargetHandle clone = from->Clone(*this);
    if (clone != nullptr)
        AddEntry(from, clone);
    return clone;
}

void RemapDir::PatchPointer(RefTargetHandle* patchThis, RefTargetHandle oldTarget) {
    if (patchThis == nullptr)
        return;
    if (RefTargetHandle mapped = FindMapping(oldTarget))
        *patchThis = mapped;
}

RefTargetHandle CloneRefHierarchy(RefTargetHandle target) {
    // The directory lasts for one call: sharing is preserved inside the hierarchy, but two calls
    // give two separate copies.
    RemapDir remap;
    return remap.CloneRef(target);
}
