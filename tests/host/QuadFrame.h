#pragma once
// One cached frame of liquid surface for the host's render tests: a quad
// 40 x 20 units across, rising from z 5 to z 30 along y and facing up, in
// cells of 5 units, so that the surface smoothing a render applies rounds
// its rim and leaves its middle; it renders as one primitive.

#include <filesystem>

#include "solver/NativeFilePath.h"
#include "surface/CacheFile.h"

namespace hosttest {

inline df::FrameData QuadFrame() {
    constexpr int kAcross = 8, kAlong = 4;
    df::FrameData frame;
    for (int j = 0; j <= kAlong; ++j)
        for (int i = 0; i <= kAcross; ++i)
            frame.vertices.push_back(
                {-20.0f + 5.0f * i, -10.0f + 5.0f * j, 5.0f + 25.0f * j / kAlong});
    auto at = [](int i, int j) { return uint32_t(j * (kAcross + 1) + i); };
    for (int j = 0; j < kAlong; ++j)
        for (int i = 0; i < kAcross; ++i)
            frame.indices.insert(frame.indices.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1),
                                                       at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    frame.normals.assign(frame.vertices.size(), df::Vec3{0, 0, 1});
    return frame;
}

// The quad as the cache file `file`, its folder made first.
inline bool WriteQuadFrame(const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    return df::WriteCacheFrame(df::NativeFilePath::Of(file), QuadFrame());
}

}  // namespace hosttest
