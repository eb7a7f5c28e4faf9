/*
 * Manages the parameter blocks of a plug-in class and the list of known classes. A class
 * descriptor first collects its block descriptors; from these it builds an object's automatic
 * blocks and, when editing begins, opens one parameter map per rollout of the blocks flagged for
 * automatic UI. The open maps stay in maps_, which lookups and refreshes search and the end of
 * editing empties. The directory is a separate process-wide list of descriptor pointers, searched
 * by ids or by name.
 */
#include "platform/max/ClassDesc.h"

#include <algorithm>

#include "platform/max/Control.h"
#include "platform/max/Interface.h"
#include "platform/max/ParamMap2.h"
#include "platform/max/ParticleDrop.h"
#include "platform/max/PathFollow.h"
#include "platform/max/PlanePrimitive.h"
#include "platform/max/Primitives.h"
#include "platform/max/SplineShape.h"

// Null and repeated descriptors are ignored, so adding one twice does not build its block or open
// its rollouts twice.
void ClassDesc2::AddParamBlockDesc(ParamBlockDesc2* desc) {
    if (desc != nullptr && std::find(descs_.begin(), descs_.end(), desc) == descs_.end())
        descs_.push_back(desc);
}

ParamBlockDesc2* ClassDesc2::GetParamBlockDescByID(BlockID id) {
    for (ParamBlockDesc2* desc : descs_)
        if (desc->ID == id)
            return desc;
    return nullptr;
}

void ClassDesc2::MakeAutoParamBlocks(ReferenceMaker* owner) {
    if (owner == nullptr)
        return;
    for (ParamBlockDesc2* desc : descs_) {
        if ((desc->flags & P_AUTO_CONSTRUCT) == 0)
            continue;
        owner->ReplaceReference(desc->ref_no, CreateParameterBlock2(desc, owner));
    }
}

void ClassDesc2::BeginEditParams(IObjParam* ip, ReferenceMaker* obj, ULONG, Animatable*) {
    if (obj == nullptr)
        return;
    HWND panel = ip ? ip->GetCommandPanelHWnd() : nullptr;
    for (ParamBlockDesc2* desc : descs_) {
        if ((desc->flags & P_AUTO_UI) == 0)
            continue;
        IParamBlock2* block = obj->GetParamBlockByID(desc->ID);
        if (block == nullptr)
            continue;
        // A block with several rollouts opens one map for each.
        std::vector<MapID> rollouts;
        for (int m = 0; m < desc->NumRolloutMaps(); ++m)
            rollouts.push_back(desc->RolloutMapAt(m).id);
        // A block that declares no rollout maps still gets one map, under id 0, which is also the
        // id GetParamMap looks for by default.
        if (rollouts.empty())
            rollouts.push_back(0);
        for (MapID id : rollouts) {
            if (IParamMap2* open = GetParamMap(desc, id)) {
                // The rollout stays open and shows the newly edited object.
                open->SetParamBlock(block);
                continue;
            }
            maps_.push_back(new IParamMap2(block, desc, panel, HInstance(), id));
        }
    }
}

void ClassDesc2::EndEditParams(IObjParam*, ReferenceMaker*, ULONG, Animatable*) {
    // The list is emptied before the first delete, so a lookup or refresh that runs while a map is
    // being destroyed cannot reach a deleted one.
    std::vector<IParamMap2*> maps = std::move(maps_);
    maps_.clear();
    for (IParamMap2* map : maps)
        delete map;
}

void ClassDesc2::InvalidateUI(ParamBlockDesc2* desc, ParamID id) {
    for (IParamMap2* map : maps_)
        if (desc == nullptr || map->GetDesc() == desc)
            map->Invalidate(id);
}

IParamMap2* ClassDesc2::GetParamMap(ParamBlockDesc2* desc, MapID id) {
    for (IParamMap2* map : maps_)
        if (map->GetDesc() == desc && map->GetMapID() == id)
            return map;
    return nullptr;
}

// Built on the first call and never deleted, so the reference stays valid until the process ends.
ClassDirectory& ClassDirectory::Get() {
    // The application's own classes are known before any plug-in loads.
    static ClassDirectory* directory = [] {
        auto* d = new ClassDirectory();
        d->Add(GetBoxObjDesc());
        d->Add(GetPlaneObjDesc());
        d->Add(GetSplineShapeDesc());
        d->Add(GetPathFollowDesc());
        d->Add(GetParticleDropDesc());
        d->Add(GetPositionListDesc());
        d->Add(GetRotationListDesc());
        return d;
    }();
    return *directory;
}

// Both ids must match for a replacement. The new descriptor goes to the end, so indices after the
// old one shift. Entries are plain pointers, so a descriptor must outlive its entry.
void ClassDirectory::Add(ClassDesc* desc) {
    if (desc == nullptr)
        return;
    // A later registration of the same class replaces the earlier one.
    std::erase_if(classes_, [&](ClassDesc* c) {
        return c->SuperClassID() == desc->SuperClassID() && c->ClassID() == desc->ClassID();
    });
    classes_.push_back(desc);
}

// Call this while the module is still loaded, because the test calls HInstance() on the module's
// own descriptors. A null module removes the classes that keep the default HInstance().
void ClassDirectory::RemoveModule(HINSTANCE module) {
    std::erase_if(classes_, [&](ClassDesc* c) { return c->HInstance() == module; });
}

void ClassDirectory::Clear() {
    classes_.clear();
}

ClassDesc* ClassDirectory::Find(SClass_ID sclass, const Class_ID& id) const {
    for (ClassDesc* c : classes_)
        if (c->SuperClassID() == sclass && c->ClassID() == id)
            return c;
    return nullptr;
}

// Either name may match and a null name is skipped. When two classes share a name, the one earlier
// in the list wins.
ClassDesc* ClassDirectory::FindByName(const std::wstring& className) const {
    for (ClassDesc* c : classes_) {
        const MCHAR* name = c->NonLocalizedClassName();
        const MCHAR* local = c->ClassName();
        if ((name && className == name) || (local && className == local))
            return c;
    }
    return nullptr;
}
