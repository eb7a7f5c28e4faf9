#pragma once

// The three most recently prepared cache frames, read mesh-only and smoothed,
// shared by every reader in the process (the whitewater bubble fitting asks
// for the same frame again and again while a scene plays or renders).

#include <memory>

#include "solver/FilePath.h"
#include "surface/FrameData.h"
#include "surface/LiquidMeshSmoothing.h"

namespace df {

// The frame at `path`, read mesh-only and, when level > 0 or passes > 0,
// smoothed with recomputed normals (no wall snap). A frame prepared before
// for the same path, level, passes, file write time and smoothing tuning is
// shared without reading the file again. Empty when the file is missing,
// cannot be read or holds no vertices. Frames are shared between callers:
// they are read-only.
std::shared_ptr<const FrameData> GetCachedSmoothedFrame(
    const FilePath& path, int level, int passes, float framesPerSecond = kDefaultFramesPerSecond);

}  // namespace df
