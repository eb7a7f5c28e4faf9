// Refresh of the liquid materials after a source's colour or material changes.

#include "simulator/LiquidSimulator.h"
#include "simulator/LiquidSource.h"
#include "simulator/RenderServices.h"
#include "simulator/SimulationRun.h"

namespace {
int gRefreshRequests = 0;

bool ListsSource(IParamBlock2* block, INode* source) {
    const int n = block->Count(kSimSources);
    for (int i = 0; i < n; ++i)
        if (block->GetINode(kSimSources, 0, i) == source)
            return true;
    return false;
}
}  // namespace

// Every live simulator not linked to an ocean (with a source: only those
// that list it) rebuilds its liquid material; never while a scene loads or a
// simulation runs, whose start sets the material up itself.
void RefreshLiquidMaterials(INode* source) {
    ++gRefreshRequests;
    if (IsSceneLoading() || isSimulating())
        return;
    const TimeValue t = GetCOREInterface()->GetTime();
    for (QKLiquidSimulator* sim : std::vector<QKLiquidSimulator*>(gLiveSimulators)) {
        IParamBlock2* block = sim->pblock2;
        if (block == nullptr || block->GetINode(kSimOceanNode, t) != nullptr)
            continue;
        if (source != nullptr && !ListsSource(block, source))
            continue;
        for (INode* node : GetSimulatorNodes(sim))
            SetupSimulatorMaterial(node, block, t);
    }
}

int LiquidMaterialRefreshRequests() {
    return gRefreshRequests;
}
