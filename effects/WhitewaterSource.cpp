/*
 * Finds the node a whitewater object draws from and reads one frame of its records. The lookup
 * yields the node, its block and whether it is an ocean, and the other two functions branch on
 * that result. Ocean records arrive as an owned list, while simulator records are shared with the
 * running simulation or loaded from disk.
 */
#include "effects/WhitewaterSource.h"

#include <string>

#include "ocean/OceanObject.h"
#include "ocean/OceanWakeWhitewater.h"
#include "simulator/CacheNaming.h"
#include "simulator/PluginFilePath.h"
#include "simulator/SimulationRun.h"
#include "surface/CacheFile.h"

bool FindWhitewaterSource(IParamBlock2* whitewaterBlock, TimeValue t, WhitewaterSource& out) {
    out = WhitewaterSource();
    INode* node = whitewaterBlock != nullptr ? whitewaterBlock->GetINode(0, t) : nullptr;
    Object* object = node != nullptr ? node->GetObjectRef() : nullptr;
    // Modifiers may sit on top of the source, so the class is tested on the base object beneath
    // them.
    object = object != nullptr ? object->FindBaseObject() : nullptr;
    if (object == nullptr)
        return false;
    const Class_ID id = object->ClassID();
    if (id != QK_LIQUID_SIMULATOR_CLASS_ID && id != QK_OCEAN_CLASS_ID)
        return false;
    IParamBlock2* block = object->GetParamBlock(0);
    if (block == nullptr)
        return false;
    // Filled in only after every check has passed, so a failed lookup leaves `out` at its
    // defaults.
    out.node = node;
    out.block = block;
    out.ocean = id == QK_OCEAN_CLASS_ID;
    return true;
}

bool ReadWhitewaterRecords(const WhitewaterSource& source, int frame, bool allowLive,
                           WhitewaterRecords& out) {
    out = WhitewaterRecords();
    if (source.node == nullptr)
        return false;
    if (source.ocean)
        return GetOceanNodeWakeWhitewater(source.node, frame, out.owned);
    if (allowLive && GetLiveFrame(source.node, frame, out.live))
        return true;
    // records() prefers `live` whenever it is set, so it must be empty for the cached list to be
    // seen.
    out.live.reset();
    const std::wstring path = CacheFramePath(source.node, source.block, frame);
    df::FrameData read;
    if (path.empty() || !ReadCacheFrame(FileSystemPath(path), read, false, true))
        return false;
    out.owned = std::move(read.whitewater);
    out.fromCache = true;
    return true;
}

Matrix3 WhitewaterSourceTM(const WhitewaterSource& source, TimeValue t) {
    // The identity means an ocean's records are taken as world positions already, so moving the
    // ocean node does not shift them here.
    if (source.ocean || source.node == nullptr)
        return Matrix3(true);
    return source.node->GetNodeTM(t);
}
