#include "ocean/OceanWakeWhitewater.h"

#include "ocean/OceanObject.h"
#include "ocean/OceanWakeCache.h"

bool GetOceanNodeWakeWhitewater(INode* oceanNode, int frame,
                                std::vector<df::WhitewaterParticle>& out) {
    out.clear();
    QKOceanObject* ocean = OceanOfNode(oceanNode);
    IParamBlock2* block = ocean != nullptr ? ocean->pblock2 : nullptr;
    if (block == nullptr)
        return false;
    // The same files the wake run writes and the ocean mesh reads.
    return GetOceanWakeWhitewater(&ocean->wakes, WakeCacheFiles(oceanNode, block), frame, out);
}
