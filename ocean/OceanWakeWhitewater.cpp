#include "ocean/OceanWakeWhitewater.h"

#include <string>

#include "ocean/OceanObject.h"
#include "ocean/WakeCachePath.h"
#include "simulator/CacheNaming.h"

bool GetOceanNodeWakeWhitewater(INode* oceanNode, int frame,
                                std::vector<df::WhitewaterParticle>& out) {
    out.clear();
    QKOceanObject* ocean = OceanOfNode(oceanNode);
    IParamBlock2* block = ocean != nullptr ? ocean->pblock2 : nullptr;
    if (block == nullptr)
        return false;
    auto text = [block](ParamID id) {
        const MCHAR* value = block->GetStr(id, 0);
        return std::wstring(value != nullptr ? value : L"");
    };
    // The same folder and prefix the wake run writes and the ocean mesh reads.
    const std::wstring folder =
        df::GetWakeCacheFolder(text(df::kOceanCacheDir), SceneCacheFolder(), TempCacheFolder());
    const std::wstring prefix = df::GetWakeCachePrefix(SanitizeFileName(text(df::kOceanCacheName)),
                                                       SanitizeFileName(oceanNode->GetName()));
    return GetOceanWakeWhitewater(&ocean->wakes, folder, prefix, frame, out);
}
