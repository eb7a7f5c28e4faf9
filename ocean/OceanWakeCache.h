#pragma once
// The wake cache of an ocean object as the scene names it: the folder and
// prefix its parameters and node resolve to, and each boat's frame file.

#include <string>

#include "ocean/OceanWake.h"
#include "ocean/OceanWakeStore.h"
#include "platform/max/Max.h"

// The ocean's wake cache folder (cache_dir, else the scene's cache folder,
// else the temporary one), ending in a separator.
std::wstring GetWakeCacheFolder(IParamBlock2* oceanBlock);
// The ocean's wake cache prefix (cache_name, else the node's name + "_wake").
std::wstring GetWakeCachePrefix(INode* oceanNode, IParamBlock2* oceanBlock);
// The wake cache file of boat `boatIndex` (0..2) at `frame` for the ocean the
// node holds; empty when the node holds no ocean with a block.
std::wstring MakeWakeCachePath(INode* oceanNode, int frame, int boatIndex);
// The files of that folder and prefix as the file system names them, for the
// wake frame store; folder and prefix are those of the ocean at this call.
WakeFileOf WakeCacheFiles(INode* oceanNode, IParamBlock2* oceanBlock);

// The wake settings every boat of the ocean starts from, read at t
// (units_migrated at time 0); the defaults without a block.
df::OceanWakeSettings ReadOceanWakeSettings(IParamBlock2* oceanBlock, TimeValue t);
