#pragma once

// Small scenes shared by the emission, force and frame-step tests.

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "solver/EmitterDesc.h"
#include "solver/LiquidSolver.h"
#include "solver/TuningTable.h"

namespace df::testing {

// A CPU solver over a size^3 domain (or the given box) of cell edge `cell`.
inline std::unique_ptr<LiquidSolver> MakeSolver(float sizeX, float sizeY, float sizeZ,
                                                float cell = 1.0f,
                                                SolverSettings settings = SolverSettings()) {
    settings.sizeX = sizeX;
    settings.sizeY = sizeY;
    settings.sizeZ = sizeZ;
    settings.cellSize = cell;
    settings.useGpu = false;
    auto solver = std::make_unique<LiquidSolver>();
    solver->Init(settings);
    return solver;
}

inline EmitterDesc BoxSource(Vec3 centre, Vec3 half, float flow = 1.0f, Vec3 velocity = Vec3()) {
    EmitterDesc e;
    e.centre = centre;
    e.size = half;
    e.flow = flow;
    e.velocity = velocity;
    return e;
}

inline EmitterDesc SphereSource(Vec3 centre, float radius, float flow = 1.0f,
                                Vec3 velocity = Vec3()) {
    EmitterDesc e = BoxSource(centre, Vec3(radius, radius, radius), flow, velocity);
    e.sphere = true;
    return e;
}

inline SourceTri Tri(Vec3 a, Vec3 b, Vec3 c) {
    const Vec3 n = Cross(b - a, c - a);
    return {a, b, c, n / Length(n)};
}

// The twelve outward-facing triangles of an axis-aligned cube; without the
// two triangles of its top face when `openTop`.
inline std::vector<SourceTri> CubeMesh(Vec3 lo, Vec3 hi, bool openTop = false) {
    const Vec3 p[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z},
                       {lo.x, hi.y, lo.z}, {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z},
                       {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
    std::vector<SourceTri> tris = {
        Tri(p[0], p[2], p[1]), Tri(p[0], p[3], p[2]),  // bottom
        Tri(p[0], p[1], p[5]), Tri(p[0], p[5], p[4]),  // front
        Tri(p[1], p[2], p[6]), Tri(p[1], p[6], p[5]),  // right
        Tri(p[2], p[3], p[7]), Tri(p[2], p[7], p[6]),  // back
        Tri(p[3], p[0], p[4]), Tri(p[3], p[4], p[7]),  // left
    };
    if (!openTop) {
        tris.push_back(Tri(p[4], p[5], p[6]));
        tris.push_back(Tri(p[4], p[6], p[7]));
    }
    return tris;
}

// Points the tuning file at a private folder holding `contents` for the
// lifetime of the object; the built-in table comes back afterwards.
class ScopedTuningFile {
public:
    explicit ScopedTuningFile(const std::string& contents) {
        if (const char* old = std::getenv("APPDATA")) {
            oldAppData_ = old;
            hadAppData_ = true;
        }
        folder_ = std::filesystem::temp_directory_path() /
                  ("ondrix_tuning_" + std::to_string(::getpid()));
        setenv("APPDATA", folder_.c_str(), 1);
        const std::filesystem::path file = TuningTable::SettingsFile().Native();
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << contents;
        TuningTable::Reload();
    }
    ~ScopedTuningFile() {
        std::error_code error;
        std::filesystem::remove_all(folder_, error);
        TuningTable::Reload();
        if (hadAppData_) {
            setenv("APPDATA", oldAppData_.c_str(), 1);
        } else {
            unsetenv("APPDATA");
        }
        TuningTable::Reload();
    }
    ScopedTuningFile(const ScopedTuningFile&) = delete;
    ScopedTuningFile& operator=(const ScopedTuningFile&) = delete;

private:
    std::filesystem::path folder_;
    std::string oldAppData_;
    bool hadAppData_ = false;
};

}  // namespace df::testing
