#pragma once

// A fresh folder per test for wake cache files, removed afterwards, and
// small frames with known contents.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "ocean/WakeFrame.h"
#include "solver/FilePath.h"
#include "solver/NativeFilePath.h"

namespace df {

class WakeFolder {
public:
    WakeFolder() {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("ondrix_wake_") + test->test_suite_name() + "_" +
                           test->name() + "_" + std::to_string(getpid());
        for (char& c : name) {
            if (c == '/') {
                c = '_';
            }
        }
        folder_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    ~WakeFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    WakeFolder(const WakeFolder&) = delete;
    WakeFolder& operator=(const WakeFolder&) = delete;

    // The folder as the cache naming wants it, ending in a separator.
    std::wstring Folder() const { return (folder_ / "").wstring(); }
    FilePath Path(const std::string& name) const { return NativeFilePath::Of(folder_ / name); }

private:
    std::filesystem::path folder_;
};

// A file the cache naming names in a native folder.
inline FilePath NativeFile(const std::wstring& text) {
    return NativeFilePath::Of(std::filesystem::path(text));
}

inline std::vector<char> ReadBytes(const FilePath& path) {
    std::ifstream in{path.Native(), std::ios::binary};
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const FilePath& path, const std::vector<char>& bytes) {
    std::ofstream out{path.Native(), std::ios::binary | std::ios::trunc};
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// An n x n frame whose cells all differ, with hull layers when asked, and
// `particles` whitewater records of every type.
inline WakeFrame PatternFrame(int32_t n, bool hullLayers, size_t particles) {
    WakeFrame f;
    f.n = n;
    f.originX = -120.5f;
    f.originY = 37.25f;
    f.size = 900.0f;
    f.heightScale = 2.5f;
    f.depthScale = 40.0f;
    const size_t cells = size_t(n) * size_t(n);
    for (size_t c = 0; c < cells; ++c) {
        f.heights.push_back(int16_t(int32_t(c * 977 % 65535) - 32767));
        f.foam.push_back(uint8_t(c * 31 % 256));
        if (hullLayers) {
            f.hullMask.push_back(uint8_t(c * 7 % 256));
            f.hullDepth.push_back(uint8_t(c * 13 % 256));
        }
    }
    for (size_t i = 0; i < particles; ++i) {
        WhitewaterParticle p;
        p.position = Vec3(float(i) * 1.5f - 20.0f, 3.0f - float(i), 0.25f * float(i));
        p.velocity = Vec3(float(i % 7) - 3.0f, 12.0f - float(i % 5), -0.5f * float(i % 3));
        p.age = 0.1f * float(i % 11);
        p.life = 1.0f + 0.3f * float(i % 13);
        p.type = uint8_t(i % 3);
        p.liquidId = 9;  // not stored
        f.particles.push_back(p);
    }
    return f;
}

// A closed box hull around (cx, cy), z from bottom to top relative to the
// water, every triangle moving with (vx, vy). Its four walls are edge-on
// seen from above.
inline std::vector<ColliderTri> BoxHull(float cx, float cy, float halfLength, float halfWidth,
                                        float bottom, float top, float vx, float vy = 0.0f) {
    const float x0 = cx - halfLength;
    const float x1 = cx + halfLength;
    const float y0 = cy - halfWidth;
    const float y1 = cy + halfWidth;
    const Vec3 v(vx, vy, 0.0f);
    const Vec3 p[8] = {{x0, y0, bottom}, {x1, y0, bottom}, {x1, y1, bottom}, {x0, y1, bottom},
                       {x0, y0, top},    {x1, y0, top},    {x1, y1, top},    {x0, y1, top}};
    const int32_t faces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                                  {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    std::vector<ColliderTri> tris;
    for (const auto& f : faces) {
        tris.push_back({p[f[0]], p[f[1]], p[f[2]], v});
    }
    return tris;
}

}  // namespace df
