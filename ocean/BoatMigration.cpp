/*
 * Walks a node tree and moves the boat settings an ocean holds into a boat modifier on each boat
 * that ocean has picked. A node without an ocean parameter block is passed over. The settings are
 * read once per ocean and copied to its boats, and the picks are cleared last, so a second walk
 * finds nothing left to move.
 */
#include "ocean/BoatMigration.h"

#include <algorithm>
#include <vector>

#include "ocean/BoatModifier.h"
#include "ocean/OceanBoats.h"
#include "ocean/OceanParamBlock.h"
#include "ocean/OceanParamIds.h"

namespace {

// A new boat modifier that carries the ocean-held settings, at the top of
// the boat's stack; dropped when the stack cannot take it.
void AddBoatModifierFrom(INode* boat, const QKBoatSettings& s) {
    using namespace df;
    auto* modifier = static_cast<QKBoatMod*>(GetBoatDesc()->Create(FALSE));
    IParamBlock2* block = modifier != nullptr ? modifier->pblock : nullptr;
    if (block == nullptr) {
        if (modifier != nullptr)
            modifier->DeleteThis();
        return;
    }
    auto percent = [](float v) { return std::clamp(v, 0.0f, 100.0f); };
    const float m = SystemMetresPerUnit();
    block->SetValue(kBoatEnabled, 0, s.enabled);
    block->SetValue(kBoatEnginePower, 0, s.enginePower);
    block->SetValue(kBoatWaveStrength, 0, s.waveStrength);
    block->SetValue(kBoatFoamStrength, 0, s.foamStrength);
    block->SetValue(kBoatBowFoam, 0, s.bowFoam);
    block->SetValue(kBoatEngineFoam, 0, s.engineFoam);
    block->SetValue(kBoatFoamSplit, 0, true);
    // The older multipliers become percentages by the factors MigrateBoatSettings uses for engine,
    // waves, bow foam and spray: power 1 gives 14 %, wave strength 2 gives 30 %.
    block->SetValue(kBoatEnginePct, 0, percent(14.0f * s.enginePower));
    block->SetValue(kBoatWavePct, 0, percent(15.0f * s.waveStrength));
    block->SetValue(kBoatBubblesPct, 0, percent(10.0f * s.bubbles));
    block->SetValue(kBoatBowFoamPct, 0, percent(5.0f * s.bowFoam));
    block->SetValue(kBoatSprayPct, 0, percent(0.5f * s.sprayRate));
    // With both flags on, loading the saved scene later leaves these percentages alone.
    block->SetValue(kBoatPctUnits, 0, true);
    block->SetValue(kBoatEngineV2, 0, true);
    block->SetValue(kBoatFoamLife, 0, s.foamLife);
    block->SetValue(kBoatSprayRate, 0, s.sprayRate);
    // The setting is in metres and the block in scene units: 1.5 m at 0.01 m per unit is stored as
    // 150.
    block->SetValue(kBoatSprayHeight, 0, s.sprayHeight / std::max(m, 0.000001f));
    block->SetValue(kBoatBuoyancySmooth, 0, s.buoyancySmoothing);
    block->SetValue(kBoatBuoyancyDraft, 0, s.buoyancyDraft);
    block->SetValue(kBoatClipHull, 0, s.clipHull);
    Interface7* ip = GetCOREInterface7();
    if (ip == nullptr || !ip->AddModifier(*boat, *modifier, 0))
        modifier->DeleteThis();
}

void MigrateOcean(INode* oceanNode) {
    IParamBlock2* block = FindOceanParamBlock(oceanNode);
    if (block == nullptr)
        return;
    const QKBoatSettings s = GetOceanHeldBoatSettings(block, 0);
    bool migrated = false;
    for (ParamID id : {df::kOceanBoatNode, df::kOceanBoat2Node, df::kOceanBoat3Node}) {
        INode* boat = block->GetINode(id, 0);
        if (boat == nullptr || boat == oceanNode)
            continue;
        // A boat that already has a modifier keeps its own settings, and its pick is still
        // cleared.
        if (FindBoatModifier(boat) == nullptr)
            AddBoatModifierFrom(boat, s);
        migrated = true;
    }
    if (!migrated)
        return;
    for (ParamID id : {df::kOceanBoatNode, df::kOceanBoat2Node, df::kOceanBoat3Node})
        block->SetValue(id, 0, static_cast<INode*>(nullptr));
}

}  // namespace

void MigrateLegacyOceanBoats(INode* node) {
    std::vector<INode*> pending{node};
    while (!pending.empty()) {
        INode* current = pending.back();
        pending.pop_back();
        if (current == nullptr)
            continue;
        MigrateOcean(current);
        // Pushed last to first, so the first child is visited first.
        for (int i = current->NumberOfChildren() - 1; i >= 0; --i)
            pending.push_back(current->GetChildNode(i));
    }
}
