/*
 * Resolves an ocean node and its parameter block into wake cache file names and simulator
 * settings. The functions here only read strings and values from the scene and pass them on as
 * plain data; the choice of fallbacks lies with the df functions of the same or similar name.
 * MakeWakeCachePath finds the block from the node itself, while the others are given one and
 * accept null.
 */
#include "ocean/OceanWakeCache.h"

#include "ocean/OceanParamBlock.h"
#include "ocean/OceanParamIds.h"
#include "ocean/OceanWakeSettings.h"
#include "ocean/WakeCachePath.h"
#include "simulator/CacheNaming.h"
#include "simulator/PluginFilePath.h"

namespace {

// A null block and a null string both come back as empty text, so callers need no test of their
// own.
std::wstring Text(IParamBlock2* block, ParamID id) {
    const MCHAR* value = block != nullptr ? block->GetStr(id, 0) : nullptr;
    return std::wstring(value != nullptr ? value : L"");
}

}  // namespace

std::wstring GetWakeCacheFolder(IParamBlock2* block) {
    return df::GetWakeCacheFolder(Text(block, df::kOceanCacheDir), SceneCacheFolder(),
                                  TempCacheFolder());
}

std::wstring GetWakeCachePrefix(INode* node, IParamBlock2* block) {
    const MCHAR* name = node != nullptr ? node->GetName() : nullptr;
    return df::GetWakeCachePrefix(SanitizeFileName(Text(block, df::kOceanCacheName)),
                                  name != nullptr ? SanitizeFileName(name) : std::wstring());
}

std::wstring MakeWakeCachePath(INode* node, int frame, int boatIndex) {
    IParamBlock2* block = FindOceanParamBlock(node);
    if (block == nullptr)
        return std::wstring();
    return df::MakeWakeCachePath(GetWakeCacheFolder(block), GetWakeCachePrefix(node, block), frame,
                                 boatIndex);
}

WakeFileOf WakeCacheFiles(INode* node, IParamBlock2* block) {
    // The strings are captured by value, so later calls need neither the node nor the block.
    return [folder = GetWakeCacheFolder(block), prefix = GetWakeCachePrefix(node, block)](
               int32_t frame, int32_t boatIndex) {
        return FileSystemPath(df::MakeWakeCachePath(folder, prefix, frame, boatIndex));
    };
}

df::OceanWakeSettings ReadOceanWakeSettings(IParamBlock2* block, TimeValue t) {
    if (block == nullptr)
        return df::GetOceanWakeSettings(nullptr, SystemMetresPerUnit());
    df::OceanWakeParameterValues v;
    v.wakeRes = block->GetInt(df::kOceanWakeRes, t);
    v.wakeSize = block->GetFloat(df::kOceanWakeSize, t);
    // Current and legacy values travel together with unitsMigrated; no choice between them is made
    // here.
    v.wakeSizeMetresLegacy = block->GetFloat(df::kOceanWakeSizeMetresLegacy, t);
    v.wakeStrength = block->GetFloat(df::kOceanWakeStrength, t);
    v.wakeViscosity = block->GetFloat(df::kOceanWakeViscosity, t);
    v.propWash = block->GetFloat(df::kOceanPropWash, t);
    v.foamStrength = block->GetFloat(df::kOceanFoamStrength, t);
    v.foamLife = block->GetFloat(df::kOceanFoamLife, t);
    v.sprayRate = block->GetFloat(df::kOceanSprayRate, t);
    v.sprayHeight = block->GetFloat(df::kOceanSprayHeight, t);
    v.sprayHeightMetresLegacy = block->GetFloat(df::kOceanSprayHeightMetresLegacy, t);
    v.windSpeed = block->GetFloat(df::kOceanWindSpeed, t);
    v.windDirection = block->GetFloat(df::kOceanWindDir, t);
    v.unitsMigrated = block->GetInt(df::kOceanUnitsMigrated, 0) != 0;
    return df::GetOceanWakeSettings(&v, SystemMetresPerUnit());
}
