/*
 * Edits a list of unowned targets through ReplaceReference, which stores each one by way of
 * SetReference.
 */
#include "platform/max/IndirectRefs.h"

void IIndirectRefTargContainer::SetItem(int i, ReferenceTarget* target) {
    if (i < 0)
        return;
    if (i >= GetNumItems())
        items_.resize(i + 1, nullptr);
    // Items are not owned: dropping one never deletes it.
    ReplaceReference(i, target, FALSE);
}

int IIndirectRefTargContainer::AppendItem(ReferenceTarget* target) {
    // The slot must exist first, because SetReference ignores an index past the end.
    items_.push_back(nullptr);
    ReplaceReference(GetNumItems() - 1, target, FALSE);
    return GetNumItems() - 1;
}

void IIndirectRefTargContainer::RemoveItem(int i) {
    if (i < 0 || i >= GetNumItems())
        return;
    ReplaceReference(i, nullptr, FALSE);
    items_.erase(items_.begin() + i);
}

RefTargetHandle IIndirectRefTargContainer::Clone(RemapDir& remap) {
    auto* clone = CreateInstance();
    for (ReferenceTarget* item : items_) {
        ReferenceTarget* mapped = item ? remap.FindMapping(item) : nullptr;
        // An item already cloned in this remap is replaced by its clone, others stay shared; null
        // items keep their place.
        clone->AppendItem(mapped ? mapped : item);
    }
    BaseClone(this, clone, remap);
    return clone;
}
