#pragma once

// Writing and reading one frame's "DFCACHE1" file (layout in CacheFileFormat.h).
// Both use only their arguments and a stream of their own, so they run on any
// thread at the same time as long as they touch different frames.

#include <string>

#include "surface/CacheFileFormat.h"
#include "surface/FrameData.h"

namespace df {

// Writes a version-3 file. The bytes go to a temporary file beside the target
// that is renamed over it once complete and closed, so a failed or interrupted
// write never destroys the previous copy and a reader never sees half a file.
// True only when the complete file is in place.
bool WriteCacheFrame(const std::wstring& path, const FrameData& frame);

// Fills a freshly constructed frame from a file of version 1, 2 or 3. With
// meshOnly only the mesh and the vertex colours are read; with particlesOnly
// (which wins when both are set) everything but the mesh and the vertex
// colours. False for a file that cannot be opened, is not a cache file, or is
// too short for what its header announces; the frame is then not to be used.
// Never throws.
bool ReadCacheFrame(const std::wstring& path, FrameData& frame, bool meshOnly = false,
                    bool particlesOnly = false);

}  // namespace df
