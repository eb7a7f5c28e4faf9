// Finding the nodes that show a simulator.

#include "simulator/LiquidSimulatorParts.h"

namespace {

// Collects every node that references the object, without climbing above
// a node.
class CollectNodes : public DependentEnumProc {
public:
    // A node is recorded and the search does not go past it. Other dependents are passed through,
    // so a node is also found when other references lie between it and the object.
    int proc(ReferenceMaker* maker) override {
        if (maker != nullptr && maker->SuperClassID() == BASENODE_CLASS_ID) {
            nodes.push_back(static_cast<INode*>(maker));
            return DEP_ENUM_SKIP;
        }
        return DEP_ENUM_CONTINUE;
    }
    std::vector<INode*> nodes;
};

// Depth-first search that returns the first node met in the order the dependents are listed. It
// recurses through FindDependentNode, whose depth test ends the walk.
INode* WalkDependents(ReferenceTarget* target, int depth) {
    for (ReferenceMaker* maker : target->Dependents()) {
        if (maker == nullptr)
            continue;
        if (maker->SuperClassID() == BASENODE_CLASS_ID)
            return static_cast<INode*>(maker);
        if (maker->IsRefTarget())
            if (INode* found = FindDependentNode(static_cast<ReferenceTarget*>(maker), depth + 1))
                return found;
    }
    return nullptr;
}

}  // namespace

// Beyond depth 8 the answer is null, which also ends a walk caught in a reference loop.
INode* FindDependentNode(ReferenceTarget* target, int depth) {
    if (target == nullptr || depth > 8)
        return nullptr;
    return WalkDependents(target, depth);
}

// A node already bound to the simulator wins over the search.
INode* FindSimulatorNode(QKLiquidSimulator* sim) {
    if (sim == nullptr)
        return nullptr;
    if (INode* bound = sim->getNode())
        return bound;
    return WalkDependents(sim, 0);
}

std::vector<INode*> GetSimulatorNodes(Object* object) {
    CollectNodes collect;
    if (object != nullptr)
        object->DoEnumDependents(&collect);
    return collect.nodes;
}
