/*
 * Asks CollectOceanBoats for the ocean's boats at t and takes the first; the follow parameter is
 * read just when that list comes back empty.
 */
#include "ocean/OceanBoatNode.h"

#include <vector>

#include "ocean/OceanBoats.h"
#include "ocean/OceanParamBlock.h"
#include "ocean/OceanParamIds.h"

INode* GetOceanBoatNode(INode* oceanNode, TimeValue t) {
    IParamBlock2* block = FindOceanParamBlock(oceanNode);
    if (block == nullptr)
        return nullptr;
    std::vector<INode*> boats;
    CollectOceanBoats(oceanNode, block, t, boats);
    if (!boats.empty())
        return boats.front();
    return block->GetINode(df::kOceanFollowNode, t);
}
