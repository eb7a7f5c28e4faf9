// Keeping the liquid forces in step with a simulation run: before a run,
// and when a particle system was evaluated ahead of the liquid, the cached
// samplers go and every force reading the simulator is told to re-evaluate.

#include <algorithm>
#include <vector>

#include "effects/LiquidForce.h"
#include "effects/LiquidSamplerCache.h"

int ResetLiquidForcesForSimulation(INode* simulatorNode) {
    ClearLiquidSamplerCache();
    Interface* ip = GetCOREInterface();
    if (ip == nullptr || simulatorNode == nullptr || ip->GetRootNode() == nullptr)
        return 0;
    const TimeValue t = ip->GetTime();
    std::vector<QKLiquidForceObject*> forces;
    // Depth first, a node before its children, with a stack of our own so a
    // deep hierarchy cannot overflow the call stack.
    std::vector<INode*> pending{ip->GetRootNode()};
    while (!pending.empty()) {
        INode* node = pending.back();
        pending.pop_back();
        for (int c = node->NumberOfChildren() - 1; c >= 0; --c)
            pending.push_back(node->GetChildNode(c));
        QKLiquidForceObject* force = LiquidForceOfNode(node);
        if (force == nullptr)
            continue;
        IParamBlock2* source = LiquidForceSourceBlock(force->pblock2, t);
        if (source->GetINode(kForceSimulator, t) != simulatorNode)
            continue;
        if (std::find(forces.begin(), forces.end(), force) == forces.end())
            forces.push_back(force);
    }
    for (QKLiquidForceObject* force : forces)
        force->NotifyDependents(FOREVER, 0x800037FF, REFMSG_CHANGE, NOTIFY_ALL, TRUE);
    return static_cast<int>(forces.size());
}
