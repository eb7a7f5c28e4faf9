#include "ocean/WakeRunBoats.h"

#include <algorithm>

#include "ocean/OceanBoats.h"

void BakeBoatsForWake(INode*, const std::vector<INode*>&) {}

df::OceanWakeSettings WakeSettingsOfBoat(const df::OceanWakeSettings& oceanSettings, IParamBlock2*,
                                         TimeValue t, INode* boat) {
    df::OceanWakeSettings s = oceanSettings;
    if (boat != nullptr)
        s.boatScale = std::clamp(MeasureBoatLength(boat, t) / 30.0f, 0.03f, 15.0f);
    return s;
}

void BoatPropellerNodes(INode*, TimeValue, std::vector<INode*>& out) {
    out.clear();
}
