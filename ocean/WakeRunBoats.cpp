/*
 * Thin calls into the ocean's boat and buoyancy code, so the wake run can prepare and query boats
 * without touching that code itself.
 */
#include "ocean/WakeRunBoats.h"

#include "ocean/BuoyancyBake.h"
#include "ocean/OceanBoats.h"

void BakeBoatsForWake(INode* oceanNode, const std::vector<INode*>& boats) {
    for (INode* boat : boats)
        BakeBoatBuoyancy(oceanNode, boat);
}

df::OceanWakeSettings WakeSettingsOfBoat(const df::OceanWakeSettings& oceanSettings,
                                         IParamBlock2* oceanBlock, TimeValue t, INode* boat) {
    return MakeBoatWakeSettings(oceanSettings, oceanBlock, t, boat);
}

void BoatPropellerNodes(INode* boat, TimeValue t, std::vector<INode*>& out) {
    // Emptied first, so a null boat or a failed read leaves no nodes from an earlier call.
    out.clear();
    QKBoatSettings settings;
    if (boat != nullptr && ReadBoatModifierSettings(boat, t, settings))
        out = std::move(settings.propellers);
}
