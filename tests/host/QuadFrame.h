#pragma once
// One cached frame of liquid surface for the host's render tests: a quad of
// two triangles facing up, 40 x 20 units across, that renders as one
// primitive.

#include <filesystem>

#include "solver/NativeFilePath.h"
#include "surface/CacheFile.h"

namespace hosttest {

inline df::FrameData QuadFrame() {
    df::FrameData frame;
    frame.vertices = {{-20, -10, 5}, {20, -10, 5}, {20, 10, 30}, {-20, 10, 30}};
    frame.indices = {0, 1, 2, 0, 2, 3};
    frame.normals.assign(4, df::Vec3{0, 0, 1});
    return frame;
}

// The quad as the cache file `file`, its folder made first.
inline bool WriteQuadFrame(const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    return df::WriteCacheFrame(df::NativeFilePath::Of(file), QuadFrame());
}

}  // namespace hosttest
