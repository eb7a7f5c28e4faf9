#pragma once

// Meshes and a private tuning-file folder for the post-processing tests.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "solver/TuningTable.h"
#include "surface/FrameData.h"
#include "surface/MeshTuning.h"
#include "tests/surface/TestFiles.h"

namespace df::test {

// A shared-vertex grid of n x n vertices, spacing `step`, in the plane z =
// height(x, y), two triangles per square facing +z.
template <class Height>
FrameData GridMesh(int n, float step, Height height) {
    FrameData frame;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const float x = float(i) * step, y = float(j) * step;
            frame.vertices.emplace_back(x, y, height(x, y));
        }
    }
    for (int j = 0; j + 1 < n; ++j) {
        for (int i = 0; i + 1 < n; ++i) {
            const uint32_t a = uint32_t(j * n + i), b = a + 1, c = a + uint32_t(n), d = c + 1;
            frame.indices.insert(frame.indices.end(), {a, b, d, a, d, c});
        }
    }
    return frame;
}

// A rough grid: a deterministic bumpy height field.
inline FrameData RoughGrid(int n) {
    return GridMesh(n, 1.0f, [](float x, float y) {
        return 0.3f * std::sin(x * 1.7f) * std::cos(y * 2.3f) + 0.1f * std::sin(x * y);
    });
}

inline bool SameBits(const std::vector<Vec3>& a, const std::vector<Vec3>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(Vec3)) == 0);
}

// Points APPDATA at a scratch folder, so the mesh tuning is the defaults
// unless a test writes the file.
class MeshTuningFolder : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("APPDATA")) {
            oldAppData_ = old;
        }
        setenv("APPDATA", folder_.Path().c_str(), 1);
        ReadMeshTuning();
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove(TuningFile(), ignored);
        ReadMeshTuning();
        if (oldAppData_) {
            setenv("APPDATA", oldAppData_->c_str(), 1);
        } else {
            unsetenv("APPDATA");
        }
    }

    static std::filesystem::path TuningFile() { return TuningTable::SettingsFile().Native(); }

    // Writes the file with a write time of its own, so a rewrite is seen
    // within the file system's time resolution.
    void WriteTuning(const std::string& text) {
        std::filesystem::create_directories(TuningFile().parent_path());
        {
            std::ofstream out(TuningFile(), std::ios::binary | std::ios::trunc);
            out << text;
        }
        stamp_ += std::chrono::seconds(10);
        std::filesystem::last_write_time(TuningFile(), stamp_);
    }

    ScratchFolder folder_;
    std::optional<std::string> oldAppData_;
    std::filesystem::file_time_type stamp_ = std::filesystem::file_time_type::clock::now();
};

}  // namespace df::test
