#include "ocean/OceanBoatNode.h"

#include "ocean/OceanParamBlock.h"
#include "ocean/OceanParamIds.h"

INode* GetOceanBoatNode(INode* oceanNode, TimeValue t) {
    IParamBlock2* block = FindOceanParamBlock(oceanNode);
    if (block == nullptr)
        return nullptr;
    // A parameter the block does not carry reads as no node.
    for (ParamID id : {df::kOceanBoatNode, df::kOceanBoat2Node, df::kOceanBoat3Node}) {
        if (INode* boat = block->GetINode(id, t))
            return boat;
    }
    return block->GetINode(df::kOceanFollowNode, t);
}
