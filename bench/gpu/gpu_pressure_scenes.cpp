// The liquid with its pressure solved on the (emulated) device against the
// CPU solve: a still pool and a dam break in a closed box, stepped by the CPU
// frame step, which hands its pressure to GpuSolvePressure when a backend is
// active. Prints, at the start and after each scene's frames, the particle
// count, the volume as occupied cells, the mean and top height, and the
// front (the largest x), plus the milliseconds per frame.
//
//   gpu_pressure_scenes [--frames N]

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "gpu/GpuBackend.h"
#include "platform/cuda/EmulatedDevice.h"
#include "solver/LiquidSolver.h"

namespace {

constexpr int32_t kNx = 48, kNy = 24, kNz = 32;

struct Look {
    size_t particles = 0;
    size_t occupiedCells = 0;
    float meanZ = 0.0f;
    float topZ = 0.0f;
    float frontX = 0.0f;
};

Look Measure(const df::LiquidSolver& solver) {
    Look look;
    std::set<int64_t> cells;
    double sumZ = 0.0;
    look.frontX = -1e30f;
    look.topZ = -1e30f;
    for (const df::Particle& p : solver.particles) {
        const df::Vec3 local = p.position - solver.origin;
        cells.insert(int64_t(local.x) + kNx * (int64_t(local.y) + kNy * int64_t(local.z)));
        sumZ += local.z;
        look.topZ = std::max(look.topZ, local.z);
        look.frontX = std::max(look.frontX, local.x);
    }
    look.particles = solver.particles.size();
    look.occupiedCells = cells.size();
    look.meanZ = look.particles > 0 ? float(sumZ / double(look.particles)) : 0.0f;
    return look;
}

void Print(const char* label, const Look& look) {
    std::printf(
        "  %-22s particles %7zu  volume %6zu cells  mean z %6.2f  top z %6.2f  front x %6.2f\n",
        label, look.particles, look.occupiedCells, look.meanZ, look.topZ, look.frontX);
}

// A block of liquid, emitted on the first frame: the whole floor to 40 % of
// the height for the still pool, the first quarter to 60 % for the dam.
std::vector<df::EmitterDesc> Block(const df::LiquidSolver& solver, bool dam) {
    const df::SolverSettings& s = solver.settings;
    df::EmitterDesc block;
    const float width = dam ? 0.125f * s.sizeX : 0.5f * s.sizeX;
    const float height = dam ? 0.3f * s.sizeZ : 0.2f * s.sizeZ;
    block.size = df::Vec3(width, 0.5f * s.sizeY, height);
    block.centre = df::Vec3(-0.5f * s.sizeX + width, 0.0f, height);
    return {block};
}

void RunScene(const char* name, bool dam, bool gpuPressure, int32_t frames) {
    df::SolverSettings settings;
    settings.cellSize = 1.0f;
    settings.sizeX = float(kNx);
    settings.sizeY = float(kNy);
    settings.sizeZ = float(kNz);
    settings.closedTop = true;
    settings.substeps = 4;
    settings.pressureIters = 40;
    settings.whitewaterOn = false;
    settings.useGpu = gpuPressure;
    df::LiquidSolver solver;
    if (!solver.Init(settings) || solver.HasActiveGpu() != gpuPressure) {
        std::printf("%s: the solver could not be set up\n", name);
        return;
    }
    std::printf("%s, pressure on the %s:\n", name, gpuPressure ? "emulated device" : "CPU");
    solver.StepFrame(Block(solver, dam), {}, df::ForceFunctor(), nullptr, nullptr);
    Print("after the first frame", Measure(solver));
    const auto start = std::chrono::steady_clock::now();
    for (int32_t frame = 1; frame < frames; ++frame) {
        solver.StepFrame({}, {}, df::ForceFunctor(), nullptr, nullptr);
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    char label[64];
    std::snprintf(label, sizeof label, "after frame %d", frames);
    Print(label, Measure(solver));
    std::printf("  %.1f ms per frame\n", frames > 1 ? ms / double(frames - 1) : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    int32_t frames = 12;
    if (argc == 3 && std::strcmp(argv[1], "--frames") == 0) {
        frames = std::max(2, std::atoi(argv[2]));
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: gpu_pressure_scenes [--frames N]\n");
        return 2;
    }
    df::InstallGpuBackend();
    std::printf("%dx%dx%d cells, %d frames of 4 substeps, 40 pressure sweeps\n", kNx, kNy, kNz,
                frames);
    for (bool dam : {false, true}) {
        const char* name = dam ? "dam break" : "still pool";
        RunScene(name, dam, false, frames);
        cuda_emulation::SetDeviceCount(1);
        RunScene(name, dam, true, frames);
        cuda_emulation::SetDeviceCount(0);
    }
    return 0;
}
