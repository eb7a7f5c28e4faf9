/*
 * Finds the list controllers under a node's transform and deletes the buoyancy items in them, in a
 * removal that opens no undo hold of its own, so the reset wraps it in one.
 */
#include "ocean/BuoyancyLayers.h"

IListControl* BoatListControl(INode* node, bool rotation) {
    Control* tm = node != nullptr ? node->GetTMController() : nullptr;
    if (tm == nullptr)
        return nullptr;
    Control* part = rotation ? tm->GetRotationController() : tm->GetPositionController();
    if (part == nullptr)
        return nullptr;
    return static_cast<IListControl*>(part->GetInterface(LIST_CONTROLLER_INTERFACE));
}

int RemoveBuoyancyLayers(INode* node) {
    if (node == nullptr || node->GetTMController() == nullptr)
        return 0;
    int removed = 0;
    for (bool rotation : {false, true}) {
        IListControl* list = BoatListControl(node, rotation);
        if (list == nullptr)
            continue;
        // Backwards, because a deletion moves the later items down: with item 1 of 4 gone, old
        // item 2 becomes item 1, and it was already checked.
        for (int i = list->GetListCount() - 1; i >= 0; --i) {
            if (list->GetName(i) == MSTR(kBuoyancyLayerName)) {
                list->DeleteItem(i);
                ++removed;
            }
        }
        // Once its last item is deleted, a list has no item 0 to activate.
        if (list->GetListCount() > 0)
            list->SetActive(0);
    }
    return removed;
}

std::wstring ResetBoatBuoyancy(INode* boat) {
    if (boat == nullptr)
        return L"Error: Pick a Boat node first.";
    theHold.Begin();
    const int removed = RemoveBuoyancyLayers(boat);
    theHold.Accept(L"QK_Ocean Reset Buoyancy");
    if (Interface* ip = GetCOREInterface())
        ip->RedrawViews(ip->GetTime());
    const std::wstring name = boat->GetName();
    if (removed == 0)
        return L"No QK_Ocean_Buoyancy layer found on '" + name + L"'.";
    return L"Removed ocean buoyancy layers (" + std::to_wstring(removed) + L") from '" + name +
           L"'.";
}
