/*
 * Finds the boats of an ocean, reads their settings and measures their hulls. CollectOceanBoats
 * merges the block's picks with a walk of the scene tree, and GetBoatSettings reads a boat's
 * modifier or falls back to the ocean's block. MakeBoatWakeSettings joins those settings with the
 * measured length and speed into the input of the wake code. Nothing is cached here, so a call
 * reads the scene anew; lengths and heights are turned into metres on the way.
 */
#include "ocean/OceanBoats.h"

#include <algorithm>
#include <cmath>

#include "ocean/BoatMeasures.h"
#include "ocean/BoatModifier.h"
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

QKBoatMod* FindBoatModifier(INode* node) {
    Object* object = node != nullptr ? node->GetObjectRef() : nullptr;
    // Derived objects can be chained, each with its own modifier list, so the search follows
    // GetObjRef down until it meets an object of another class.
    while (object != nullptr && object->SuperClassID() == GEN_DERIVOB_CLASS_ID) {
        auto* derived = static_cast<IDerivedObject*>(object);
        for (int i = 0; i < derived->NumModifiers(); ++i) {
            Modifier* modifier = derived->GetModifier(i);
            if (modifier != nullptr && modifier->ClassID() == QK_BOAT_CLASS_ID) {
                return static_cast<QKBoatMod*>(modifier);
            }
        }
        object = derived->GetObjRef();
    }
    return nullptr;
}

bool ReadBoatModifierSettings(INode* node, TimeValue t, QKBoatSettings& out) {
    using namespace df;
    QKBoatMod* boat = FindBoatModifier(node);
    IParamBlock2* block = boat != nullptr ? boat->pblock : nullptr;
    if (block == nullptr) {
        return false;
    }
    const float m = SystemMetresPerUnit();
    auto atLeastZero = [&](ParamID id) { return std::max(block->GetFloat(id, t), 0.0f); };
    QKBoatSettings s;
    // Both switches must be on: the block's parameter, read at t, and the enabled state of the
    // modifier itself.
    s.enabled = block->GetInt(kBoatEnabled, t) != 0 && boat->IsEnabled();
    // The unit mode is read at time 0, so the meaning of the numbers stays the same through an
    // animation even though the numbers are read at t.
    if (block->GetInt(kBoatPctUnits, 0) != 0) {
        auto percent = [&](ParamID id) { return std::min(atLeastZero(id), 100.0f); };
        // 42 percent is the reference: it gives engine 1, power 3 and engine foam 1.5. At 100
        // percent engine is about 2.38, power 7.14 and foam 13.1.
        const float engine = percent(kBoatEnginePct) / 42.0f;
        s.enginePower = engine * 3.0f;
        // These divisors bring percentages to the scale of the absolute parameters: 30 percent
        // waves gives 2, 40 percent bubbles gives 4 and 40 percent bow foam gives 8, the defaults
        // of QKBoatSettings.
        s.waveStrength = percent(kBoatWavePct) / 15.0f;
        s.bubbles = percent(kBoatBubblesPct) / 10.0f;
        s.bowFoam = percent(kBoatBowFoamPct) / 5.0f;
        // In percent mode engine foam has no parameter of its own but follows the engine; the
        // power of 2.5 makes it fall off fast, to about 18 percent of its value at half the engine
        // setting.
        s.engineFoam = s.foamStrength = 1.5f * std::pow(engine, 2.5f);
        s.sprayRate = 2.0f * percent(kBoatSprayPct);
    } else {
        s.enginePower = atLeastZero(kBoatEnginePower);
        s.waveStrength = atLeastZero(kBoatWaveStrength);
        s.foamStrength = atLeastZero(kBoatFoamStrength);
        if (block->GetInt(kBoatFoamSplit, 0) != 0) {
            s.bowFoam = atLeastZero(kBoatBowFoam);
            s.engineFoam = atLeastZero(kBoatEngineFoam);
        } else {
            s.bowFoam = s.engineFoam = s.foamStrength;
        }
        s.bubbles = 0.5f * s.foamStrength;
        s.sprayRate = atLeastZero(kBoatSprayRate);
    }
    s.foamLife = std::max(block->GetFloat(kBoatFoamLife, t), 0.5f);
    // The parameter is in scene units and is converted before the clamp, whose limits are metres:
    // 150 units of 0.01 m give 1.5 m.
    s.sprayHeight = std::min(std::max(block->GetFloat(kBoatSprayHeight, t) * m, 0.1f), 8.0f);
    s.buoyancySmoothing = std::min(atLeastZero(kBoatBuoyancySmooth), 0.95f);
    s.buoyancyDraft = block->GetFloat(kBoatBuoyancyDraft, t);
    s.clipHull = block->GetInt(kBoatClipHull, t) != 0;
    const int propellers = block->Count(kBoatPropellers);
    for (int i = 0; i < propellers; ++i) {
        // Empty slots are dropped, so an index into the result need not match the index in the
        // block's list.
        if (INode* propeller = block->GetINode(kBoatPropellers, t, i)) {
            s.propellers.push_back(propeller);
        }
    }
    out = std::move(s);
    return true;
}

QKBoatSettings GetOceanHeldBoatSettings(IParamBlock2* block, TimeValue t) {
    QKBoatSettings s;
    if (block == nullptr) {
        return s;
    }
    auto atLeastZero = [&](ParamID id) { return std::max(block->GetFloat(id, t), 0.0f); };
    s.waveStrength = atLeastZero(df::kOceanWakeStrength);
    // The ocean's block has one foam strength for bow and engine alike. The enabled flag and the
    // propeller list are not set here and keep their defaults, true and empty.
    s.foamStrength = s.bowFoam = s.engineFoam = atLeastZero(df::kOceanFoamStrength);
    s.bubbles = 0.5f * s.foamStrength;
    s.foamLife = std::max(block->GetFloat(df::kOceanFoamLife, t), 0.5f);
    s.sprayRate = atLeastZero(df::kOceanSprayRate);
    // The migration flag chooses between two parameters: the newer one holds scene units and is
    // converted, the older one is already in metres and must not be scaled again.
    const float sprayHeight =
        block->GetInt(df::kOceanUnitsMigrated, 0) != 0
            ? block->GetFloat(df::kOceanSprayHeight, t) * SystemMetresPerUnit()
            : block->GetFloat(df::kOceanSprayHeightMetresLegacy, t);
    s.sprayHeight = std::min(std::max(sprayHeight, 0.1f), 8.0f);
    s.buoyancySmoothing = std::min(atLeastZero(df::kOceanBuoySmooth), 0.95f);
    s.buoyancyDraft = block->GetFloat(df::kOceanBuoyDraft, t);
    s.clipHull = block->GetInt(df::kOceanClipHull, t) != 0;
    // MakeBoatWakeSettings multiplies by 1.2 again, so an ocean wash of 1.2 becomes power 1 here
    // and returns as 1.2 before the wash factor is applied.
    s.enginePower = atLeastZero(df::kOceanPropWash) / 1.2f;
    return s;
}

QKBoatSettings GetBoatSettings(INode* boat, IParamBlock2* oceanBlock, TimeValue t) {
    QKBoatSettings s;
    // The enabled flag is not tested here: a disabled modifier still supplies its settings, and
    // leaving such boats out is the work of CollectOceanBoats.
    if (ReadBoatModifierSettings(boat, t, s)) {
        return s;
    }
    return GetOceanHeldBoatSettings(oceanBlock, t);
}

namespace {

bool BoatModifierEnabled(INode* node, TimeValue t) {
    QKBoatSettings s;
    return ReadBoatModifierSettings(node, t, s) && s.enabled;
}

// Every node below the root, each before its children, children in index
// order. The root itself never carries a modifier and is passed over.
void CollectSceneBoats(INode* root, std::vector<INode*>& out) {
    std::vector<INode*> pending{root};
    while (!pending.empty()) {
        INode* node = pending.back();
        pending.pop_back();
        if (!node->IsRootNode() && BoatModifierEnabled(node, 0)) {
            out.push_back(node);
        }
        // Children are pushed last to first because the stack pops the newest: for A, B, C, A
        // comes off first and its whole subtree is visited before B.
        for (int i = node->NumberOfChildren() - 1; i >= 0; --i) {
            if (INode* child = node->GetChildNode(i)) {
                pending.push_back(child);
            }
        }
    }
}

}  // namespace

void CollectOceanBoats(INode* oceanNode, IParamBlock2* block, TimeValue t,
                       std::vector<INode*>& out) {
    out.clear();
    // Candidates are gathered unfiltered, picks first, and may hold nulls and repeats; the loop
    // below sorts them out in one place.
    std::vector<INode*> offered;
    if (block != nullptr) {
        for (ParamID id : {df::kOceanBoatNode, df::kOceanBoat2Node, df::kOceanBoat3Node}) {
            offered.push_back(block->GetINode(id, t));
        }
    }
    Interface* ip = GetCOREInterface();
    if (ip != nullptr && ip->GetRootNode() != nullptr) {
        CollectSceneBoats(ip->GetRootNode(), offered);
    }
    for (INode* boat : offered) {
        // The limit counts accepted boats, so a skipped candidate does not use up a place.
        if (static_cast<int>(out.size()) == kMaxOceanBoats) {
            break;
        }
        // A picked boat that also carries a modifier is offered twice; the first offer wins, so it
        // keeps the place of its pick.
        if (boat == nullptr || boat == oceanNode ||
            std::find(out.begin(), out.end(), boat) != out.end()) {
            continue;
        }
        // A pick without a modifier stays in and takes the ocean's settings. One whose modifier is
        // disabled, or has no block to read, is dropped.
        if (FindBoatModifier(boat) != nullptr && !BoatModifierEnabled(boat, t)) {
            continue;
        }
        out.push_back(boat);
    }
}

float GetOceanBoatScale(INode* oceanNode, TimeValue t) {
    if (oceanNode == nullptr || oceanNode->GetObjectRef() == nullptr) {
        return 1.0f;
    }
    Object* base = oceanNode->GetObjectRef()->FindBaseObject();
    if (base == nullptr || base->ClassID() != Class_ID(df::kOceanClassIdA, df::kOceanClassIdB)) {
        return 1.0f;
    }
    std::vector<INode*> boats;
    CollectOceanBoats(oceanNode, FindOceanParamBlock(oceanNode), t, boats);
    if (boats.empty()) {
        return 1.0f;
    }
    float scale = 0.0f;
    for (INode* boat : boats) {
        scale = std::max(scale, df::BoatScaleOfLength(MeasureBoatLength(boat, t)));
    }
    return scale;
}

float MeasureBoatLength(INode* node, TimeValue t) {
    constexpr float kDefaultLength = df::kReferenceBoatLength;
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
    // The lengths of the transform's first two rows are the scales along the object's own x and y,
    // so turning the boat does not change its length.
    const float sx = Length(tm.GetRow(0));
    const float sy = Length(tm.GetRow(1));
    const Point3 extent = box.pmax - box.pmin;
    const float length = SystemMetresPerUnit() * std::max(sx * extent.x, sy * extent.y);
    // A NaN fails the comparison and an infinite length fails isfinite, so both end as the default
    // too. A box 3000 units long at scale 1 and 0.01 m per unit gives 30 m.
    return length > 0.1f && std::isfinite(length) ? length : kDefaultLength;
}

bool MeasureBoatSpeed(INode* node, BoatSpeedInfo& info) {
    Interface* ip = GetCOREInterface();
    if (node == nullptr || ip == nullptr) {
        return false;
    }
    const int tpf = std::max(GetTicksPerFrame(), 1);
    const Interval range = ip->GetAnimRange();
    const int a = range.Start() / tpf;
    const int b = range.End() / tpf;
    // Ordering the two ends keeps the frame loop and the duration valid for a range given
    // backwards.
    const int f0 = std::min(a, b);
    const int f1 = std::max(a, b);
    info.length = MeasureBoatLength(node, f0 * tpf);
    double path = 0.0;
    Point3 previous = node->GetNodeTM(f0 * tpf).GetTrans();
    for (int f = f0 + 1; f <= f1; ++f) {
        const Point3 p = node->GetNodeTM(f * tpf).GetTrans();
        // Horizontal steps are summed frame by frame, so bobbing adds no speed, while a boat that
        // circles back to its start still counts its whole path.
        path += std::hypot(double(p.x) - previous.x, double(p.y) - previous.y);
        previous = p;
    }
    const double duration = double(f1 - f0) / std::max(GetFrameRate(), 1);
    // A range of one frame has no duration and gives speed 0. A path of 4000 units of 0.01 m over
    // 100 frames at 25 per second gives 10 m/s.
    info.speed = duration > 0.0001 ? float(path * SystemMetresPerUnit() / duration) : 0.0f;
    info.froude = df::BoatFroudeNumber(info.speed, info.length);
    info.washFactor = df::BoatWashFactor(info.speed, info.froude);
    return true;
}

df::OceanWakeSettings MakeBoatWakeSettings(const df::OceanWakeSettings& base,
                                           IParamBlock2* oceanBlock, TimeValue t, INode* boat) {
    df::OceanWakeSettings settings = base;
    if (boat == nullptr) {
        return settings;
    }
    const QKBoatSettings s = GetBoatSettings(boat, oceanBlock, t);
    BoatSpeedInfo info;
    // The result can be ignored because info keeps its preset wash factor of 1 when the
    // measurement cannot run.
    MeasureBoatSpeed(boat, info);
    // The length is measured again at t, since info.length belongs to the first frame of the
    // animation range.
    settings.boatScale = df::BoatScaleOfLength(MeasureBoatLength(boat, t));
    settings.waveStrength = s.waveStrength;
    settings.propellerWash = s.enginePower * 1.2f * info.washFactor;
    settings.foamStrength = s.engineFoam;
    settings.foamGainA = s.engineFoam;
    settings.foamGainB = s.bowFoam;
    settings.foamGainC = s.bubbles;
    settings.foamLife = s.foamLife;
    settings.sprayRate = s.sprayRate;
    settings.sprayHeight = s.sprayHeight;
    return settings;
}
