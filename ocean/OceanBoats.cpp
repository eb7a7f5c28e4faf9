#include "ocean/OceanBoats.h"

#include <algorithm>
#include <cmath>

#include "ocean/OceanParamBlock.h"
#include "ocean/OceanParamIds.h"

INode* FindNodeOfObject(ReferenceTarget* object) {
    if (object == nullptr) {
        return nullptr;
    }
    for (ReferenceMaker* maker : object->Dependents()) {
        if (maker != nullptr && maker->SuperClassID() == BASENODE_CLASS_ID) {
            return static_cast<INode*>(maker);
        }
    }
    return nullptr;
}

QKBoatSettings GetOceanHeldBoatSettings(IParamBlock2* block, TimeValue t) {
    QKBoatSettings s;
    if (block == nullptr) {
        return s;
    }
    auto atLeastZero = [&](ParamID id) { return std::max(block->GetFloat(id, t), 0.0f); };
    s.waveStrength = atLeastZero(df::kOceanWakeStrength);
    s.foamStrength = s.bowFoam = s.engineFoam = atLeastZero(df::kOceanFoamStrength);
    s.bubbles = 0.5f * s.foamStrength;
    s.foamLife = std::max(block->GetFloat(df::kOceanFoamLife, t), 0.5f);
    s.sprayRate = atLeastZero(df::kOceanSprayRate);
    const float sprayHeight =
        block->GetInt(df::kOceanUnitsMigrated, 0) != 0
            ? block->GetFloat(df::kOceanSprayHeight, t) * SystemMetresPerUnit()
            : block->GetFloat(df::kOceanSprayHeightMetresLegacy, t);
    s.sprayHeight = std::min(std::max(sprayHeight, 0.1f), 8.0f);
    s.buoyancySmoothing = std::min(atLeastZero(df::kOceanBuoySmooth), 0.95f);
    s.buoyancyDraft = block->GetFloat(df::kOceanBuoyDraft, t);
    s.clipHull = block->GetInt(df::kOceanClipHull, t) != 0;
    s.enginePower = atLeastZero(df::kOceanPropWash) / 1.2f;
    return s;
}

QKBoatSettings GetBoatSettings(INode*, IParamBlock2* oceanBlock, TimeValue t) {
    return GetOceanHeldBoatSettings(oceanBlock, t);
}

void CollectOceanBoats(INode* oceanNode, IParamBlock2* block, TimeValue t,
                       std::vector<INode*>& out) {
    out.clear();
    if (block == nullptr) {
        return;
    }
    for (ParamID id : {df::kOceanBoatNode, df::kOceanBoat2Node, df::kOceanBoat3Node}) {
        INode* boat = block->GetINode(id, t);
        if (boat == nullptr || boat == oceanNode ||
            std::find(out.begin(), out.end(), boat) != out.end()) {
            continue;
        }
        out.push_back(boat);
    }
}

float MeasureBoatLength(INode* node, TimeValue t) {
    constexpr float kDefaultLength = 30.0f;
    if (node == nullptr) {
        return kDefaultLength;
    }
    Object* object = node->EvalWorldState(t).obj;
    if (object == nullptr) {
        return kDefaultLength;
    }
    Box3 box;
    object->GetLocalBoundBox(t, node, nullptr, box);
    if (box.IsEmpty()) {
        return kDefaultLength;
    }
    const Matrix3 tm = node->GetObjTMAfterWSM(t);
    const float sx = Length(tm.GetRow(0));
    const float sy = Length(tm.GetRow(1));
    const Point3 extent = box.pmax - box.pmin;
    const float length = SystemMetresPerUnit() * std::max(sx * extent.x, sy * extent.y);
    return length > 0.1f && std::isfinite(length) ? length : kDefaultLength;
}
