#pragma once

// The scenes of liquid against closed walls that wall_scenes and wall_solves
// run: their tanks, the liquid they start with and how long they run, with
// the engine's default stepping (8 particles per cell placed at rest, 10
// substeps, 100 sweeps) at a cell size the programs choose (2 cm unless
// told).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/solver/BenchArguments.h"
#include "solver/LiquidSolver.h"
#include "solver/ThreadPool.h"

#if ONDRIX_SCENES_ON_EMULATED_DEVICE
#include "gpu/GpuBackend.h"
#include "platform/cuda/EmulatedDevice.h"
#endif

namespace bench {

constexpr float kGravity = 981.0f;  // cm/s^2

// A box of liquid in scene units (cm), filled 2 x 2 x 2 per cell on the
// cells' quarter points, at rest.
struct Box {
    float x0, x1, y0, y1, z0, z1;
};

struct Scene {
    const char* name;
    float sizeX, sizeY, sizeZ;
    Box liquid;
    float seconds;
};

inline constexpr Scene kWallScenes[] = {
    {"ceiling", 100.0f, 40.0f, 100.0f, {-48.0f, 48.0f, -18.0f, 18.0f, 88.0f, 98.0f}, 0.3f},
    {"patch", 100.0f, 40.0f, 100.0f, {-20.0f, 20.0f, -10.0f, 10.0f, 88.0f, 98.0f}, 0.3f},
    {"curtain", 100.0f, 40.0f, 100.0f, {-48.0f, -38.0f, -18.0f, 18.0f, 30.0f, 70.0f}, 0.2f},
    {"pool", 100.0f, 40.0f, 60.0f, {-48.0f, 48.0f, -18.0f, 18.0f, 2.0f, 32.0f}, 2.0f},
    {"runup", 300.0f, 120.0f, 150.0f, {-148.0f, -72.0f, -38.0f, 38.0f, 2.0f, 78.0f}, 1.5f},
};

inline df::SolverSettings TankSettings(const Scene& scene, float cell, bool gpu) {
    df::SolverSettings settings;
    settings.sizeX = scene.sizeX;
    settings.sizeY = scene.sizeY;
    settings.sizeZ = scene.sizeZ;
    settings.cellSize = cell;
    settings.closedX = settings.closedY = settings.closedBottom = settings.closedTop = true;
    settings.useGpu = gpu;
    // Whitewater does not act on the liquid.
    settings.whitewaterOn = false;
    return settings;
}

// The box is cut to the cells inside the wall layers, which are thicker at
// coarser cells.
inline void Fill(df::LiquidSolver& solver, const Box& box) {
    const float dx = solver.dx;
    const df::Vec3 low = solver.origin + df::Vec3(dx, dx, dx);
    const df::Vec3 high =
        solver.origin +
        df::Vec3(float(solver.nx - 1), float(solver.ny - 1), float(solver.nz - 1)) * dx;
    const float x0 = std::max(box.x0, low.x), x1 = std::min(box.x1, high.x);
    const float y0 = std::max(box.y0, low.y), y1 = std::min(box.y1, high.y);
    const float z0 = std::max(box.z0, low.z), z1 = std::min(box.z1, high.z);
    for (float z = z0 + 0.25f * dx; z < z1; z += 0.5f * dx) {
        for (float y = y0 + 0.25f * dx; y < y1; y += 0.5f * dx) {
            for (float x = x0 + 0.25f * dx; x < x1; x += 0.5f * dx) {
                df::Particle p;
                p.position = df::Vec3(x, y, z);
                solver.particles.push_back(p);
            }
        }
    }
}

// The scene's solver at its start on the CPU or the GPU path; null, with a
// line on standard error, when it cannot run there.
inline std::unique_ptr<df::LiquidSolver> MakeSolver(const Scene& scene, float cell,
                                                    df::ThreadPool& pool, bool gpu) {
    auto solver = std::make_unique<df::LiquidSolver>();
    if (!solver->Init(TankSettings(scene, cell, gpu)) || (gpu && !solver->HasActiveGpu())) {
        std::fprintf(stderr, "%s: the solver cannot run on the %s\n", scene.name,
                     gpu ? "emulated device" : "CPU");
        return nullptr;
    }
    solver->workerPool = &pool;
    Fill(*solver, scene.liquid);
    return solver;
}

inline int32_t FramesOf(float seconds) {
    return int32_t(std::lround(seconds * 30.0f));
}

// FNV-1a over the bits of every particle's position and velocity: a change
// meant to leave a scene alone leaves this alone.
inline uint64_t ParticleChecksum(const df::LiquidSolver& s) {
    uint64_t hash = 0xCBF29CE484222325ull;
    auto add = [&](float value) {
        uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        hash = (hash ^ bits) * 0x100000001B3ull;
    };
    for (const df::Particle& p : s.particles) {
        for (const float value :
             {p.position.x, p.position.y, p.position.z, p.velocity.x, p.velocity.y, p.velocity.z}) {
            add(value);
        }
    }
    return hash;
}

// The options the wall programs share: --scene, --threads, --cell and
// --seconds (each scene's run cut to at most that many seconds).
struct WallSceneOptions {
    std::string only = "all";
    int32_t threads = 4;
    float cell = 2.0f;     // cm
    float seconds = 0.0f;  // 0: each scene's own run
};

// Reads the option at argv[a] with its value into `options`, moving `a` past
// it; false when it is none of them or its value is refused.
inline bool ReadWallSceneOption(int argc, char** argv, int& a, WallSceneOptions& options) {
    const bool valued = a + 1 < argc;
    if (std::strcmp(argv[a], "--scene") == 0 && valued) {
        options.only = argv[++a];
    } else if (std::strcmp(argv[a], "--cell") == 0 && valued &&
               ParsePositiveFloat(argv[a + 1], 50.0f)) {
        options.cell = *ParsePositiveFloat(argv[++a], 50.0f);
    } else if (std::strcmp(argv[a], "--seconds") == 0 && valued &&
               ParsePositiveFloat(argv[a + 1], 60.0f)) {
        options.seconds = *ParsePositiveFloat(argv[++a], 60.0f);
    } else if (std::strcmp(argv[a], "--threads") == 0 && valued && ParsePositive(argv[a + 1], 64)) {
        options.threads = *ParsePositive(argv[++a], 64);
    } else {
        return false;
    }
    return true;
}

// The scenes the options choose, in their order, each run cut to the
// options' length.
inline std::vector<Scene> ChosenScenes(const WallSceneOptions& options) {
    std::vector<Scene> chosen;
    for (Scene scene : kWallScenes) {
        if (options.seconds > 0.0f) {
            scene.seconds = std::min(scene.seconds, options.seconds);
        }
        if (options.only == "all" || options.only == scene.name) {
            chosen.push_back(scene);
        }
    }
    return chosen;
}

// Takes --emulated-cuda-devices off the command line and, when it was there,
// installs the GPU library for the device's stand-in; whether it was.
inline bool UseEmulatedDevice(int& argc, char** argv) {
#if ONDRIX_SCENES_ON_EMULATED_DEVICE
    if (cuda_emulation::ConsumeDeviceFlag(argc, argv)) {
        df::InstallGpuBackend();
        return true;
    }
#else
    (void)argc;
    (void)argv;
#endif
    return false;
}

}  // namespace bench
