#pragma once

// Writing and reading one frame's "DFCACHE1" file (layout in CacheFileFormat.h).
// Both use only their arguments and a stream of their own, so they run on any
// thread at the same time as long as they touch different frames.

#include <filesystem>
#include <string>

#include "solver/FilePath.h"
#include "surface/CacheFileFormat.h"
#include "surface/FrameData.h"

namespace df {

// Writes a version-3 file through a DurableFile: the bytes go to a temporary
// file beside the target (of the engine's temporary pattern, TemporaryPathBeside)
// that is flushed to disk and renamed over it once complete, so a failed,
// interrupted or crashed write never destroys the previous copy and a reader
// never sees half a file. True only when the complete file is in place; false
// without touching it when the target is a folder, a pipe, a device or a
// read-only file, with why in `why` when it is given (DurableFile::FailureText).
bool WriteCacheFrame(const FilePath& path, const FrameData& frame, std::string* why = nullptr);

// Whether a file name is one of the writer's temporary files; readers never
// take such a file for a frame.
bool IsCacheTemporaryName(const std::filesystem::path& fileName);

// Fills a freshly constructed frame from a file of version 1, 2 or 3. With
// meshOnly only the mesh and the vertex colours are read; with particlesOnly
// (which wins when both are set) everything but the mesh and the vertex
// colours. False for a file that cannot be opened, is not a cache file, is
// not exactly as long as its header announces (optional sections included),
// or is a writer's temporary file; the frame is then not to be used.
// Vertices (with their triangles), particles and whitewater records that are
// not finite or lie far outside the frame are dropped (CacheRecordFilter.h).
// A velocity channel whose scale lies beyond the fastest speed anything may
// have (solver/RecordLimits.h) is left out: no vertex or particle velocities,
// whitewater at rest. Refusals and channels left out are said through the
// read notes (solver/ReadNotes.h).
// Never throws.
bool ReadCacheFrame(const FilePath& path, FrameData& frame, bool meshOnly = false,
                    bool particlesOnly = false);

}  // namespace df
