#include "ocean/OceanWakeWhitewater.h"

#include <string>

#include "ocean/OceanObject.h"
#include "ocean/OceanWakeCache.h"
#include "ocean/WakeCachePath.h"

bool GetOceanNodeWakeWhitewater(INode* oceanNode, int frame,
                                std::vector<df::WhitewaterParticle>& out) {
    out.clear();
    QKOceanObject* ocean = OceanOfNode(oceanNode);
    IParamBlock2* block = ocean != nullptr ? ocean->pblock2 : nullptr;
    if (block == nullptr)
        return false;
    // The same folder and prefix the wake run writes and the ocean mesh reads.
    return GetOceanWakeWhitewater(&ocean->wakes, GetWakeCacheFolder(block),
                                  GetWakeCachePrefix(oceanNode, block), frame, out);
}
