// The collider list holds no references of its own; its nodes are mirrored
// in an indirect reference container that the scene file keeps, from which
// the list is rebuilt after loading.

#include "ocean/OceanBoatNode.h"
#include "simulator/LiquidSimulatorParts.h"

namespace {

// Set while SyncColliderRefs or RestoreColliderRefs is editing. Both return at once when they find
// it set, so an accessor call raised by their own edits cannot start a nested rebuild on
// half-written data.
bool gColliderBookkeeping = false;

// Sets the re-entrancy flag for the length of one operation.
struct BookkeepingScope {
    BookkeepingScope() { gColliderBookkeeping = true; }
    ~BookkeepingScope() { gColliderBookkeeping = false; }
};

IIndirectRefTargContainer* ColliderContainer(IParamBlock2* block) {
    ReferenceTarget* target = block->GetReferenceTarget(kSimColliderRefs, 0);
    return dynamic_cast<IIndirectRefTargContainer*>(target);
}

bool ListsNode(IParamBlock2* block, INode* node) {
    for (int i = 0; i < block->Count(kSimColliders); ++i)
        if (block->GetINode(kSimColliders, 0, i) == node)
            return true;
    return false;
}

}  // namespace

void SyncColliderRefs(IParamBlock2* block) {
    // While a scene file opens, the container holds what the file stored;
    // the collider list is rebuilt from it once the file is open.
    if (block == nullptr || gColliderBookkeeping || IsSceneLoading())
        return;
    // The destructor clears the flag rather than restoring an earlier value, so a scope must not
    // be nested; the test above ensures this. Every early return below clears it too.
    BookkeepingScope scope;
    IIndirectRefTargContainer* container = ColliderContainer(block);
    if (container == nullptr) {
        block->SetValue(kSimColliderRefs, 0, IIndirectRefTargContainer::CreateInstance());
        container = ColliderContainer(block);
        if (container == nullptr)
            return;
    }
    // Removal runs from the end so that the indexes still to be visited do not shift.
    for (int i = container->GetNumItems() - 1; i >= 0; --i)
        container->RemoveItem(i);
    // Empty slots of the list are skipped, so the container can be shorter than the list, but it
    // keeps the list's order.
    for (int i = 0; i < block->Count(kSimColliders); ++i)
        if (INode* node = block->GetINode(kSimColliders, 0, i))
            container->AppendItem(node);
}

void RestoreColliderRefs(IParamBlock2* block) {
    if (block == nullptr || gColliderBookkeeping)
        return;
    BookkeepingScope scope;
    IIndirectRefTargContainer* container = ColliderContainer(block);
    // An empty container is no proof that the list should be empty: the live entries stay and only
    // null slots are deleted, last first.
    if (container == nullptr || container->GetNumItems() == 0) {
        for (int i = block->Count(kSimColliders) - 1; i >= 0; --i)
            if (block->GetINode(kSimColliders, 0, i) == nullptr)
                block->Delete(kSimColliders, i, 1);
        return;
    }
    std::vector<INode*> nodes;
    for (int i = 0; i < container->GetNumItems(); ++i) {
        ReferenceTarget* item = container->GetItem(i);
        if (item != nullptr && item->SuperClassID() == BASENODE_CLASS_ID)
            nodes.push_back(static_cast<INode*>(item));
    }
    // An unchanged list is not rewritten. With the list A, null, B and the container A, B, the
    // counts 3 and 2 differ, so the list becomes A, B.
    bool same = block->Count(kSimColliders) == static_cast<int>(nodes.size());
    for (int i = 0; same && i < static_cast<int>(nodes.size()); ++i)
        same = block->GetINode(kSimColliders, 0, i) == nodes[i];
    if (same)
        return;
    block->SetCount(kSimColliders, 0);
    if (!nodes.empty())
        block->Append(kSimColliders, static_cast<int>(nodes.size()), nodes.data());
}

void QKSimColliderAccessorClass::PostSet(const PB2Value&, ReferenceMaker* owner, ParamID id, int,
                                         TimeValue) {
    auto* sim = dynamic_cast<QKLiquidSimulator*>(owner);
    if (sim == nullptr || sim->pblock2 == nullptr)
        return;
    IParamBlock2* block = sim->pblock2;
    if (id == kSimColliders) {
        SyncColliderRefs(block);
    } else if (id == kSimOceanNode) {
        INode* boat = GetOceanBoatNode(block->GetINode(kSimOceanNode, 0), 0);
        // The boat is added only once, however often the same ocean is set. The sync that follows
        // rebuilds the whole container, so repeating it does no harm.
        if (boat != nullptr && !ListsNode(block, boat)) {
            block->Append(kSimColliders, 1, &boat);
            SyncColliderRefs(block);
        }
    }
}

void QKSimColliderAccessorClass::TabChanged(int, IParamBlock2* block, ParamID id, int, int) {
    if (block == nullptr || id != kSimColliders)
        return;
    // The accessor acts only on blocks owned by a simulator; a null owner also ends here.
    if (dynamic_cast<QKLiquidSimulator*>(block->GetOwner()) == nullptr)
        return;
    SyncColliderRefs(block);
}
