// Timed scene runs of the CPU frame step through the engine alone: a dam
// break (a block of liquid in a closed box) and a sphere source moving across
// the domain. Prints per-stage milliseconds per frame, the particle count,
// nanoseconds per particle-substep, the pressure sweeps' effective memory
// throughput, a checksum of the final particle bytes, and the run's peak
// resident memory with its bytes per final particle beside the solver's own
// estimate of it (on the emulated device also the device's peak and the
// backend's estimate).
//
//   solver_scenes [--scene dam|sphere|all] [--cells NXxNYxNZ] [--frames N]
//                 [--substeps N] [--pressure-iters N] [--threads N] [--speedup]
//                 [--whitewater] [--cache-folder DIR] [--emulated-cuda-devices]
//
// Defaults: both scenes, 128 x 64 x 64 cells, 2 frames with the engine's
// default substeps and pressure sweeps (10 and 100), as a user runs them.
// --threads sizes the worker pool of the grid stages (default: the
// process-wide pool). --speedup runs every scene on one thread first and then
// on the pool, and prints each stage's speed-up. The checksum does not
// depend on the thread count. With --cache-folder every frame is exported
// with its surface mesh and written as a cache file DIR/<scene>_####.qkc
// (scene "dam" or "sphere", frames from 0000). With --emulated-cuda-devices
// the solver runs its frames through the GPU frame step on the CPU stand-in
// of the device and prints the step's statistics for every frame; a frame
// the device refuses runs on the CPU and is marked so.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/solver/BenchArguments.h"
#include "bench/solver/PeakMemory.h"
#include "solver/LiquidSolver.h"
#include "solver/MemoryNeed.h"
#include "solver/ThreadPool.h"
#include "surface/CacheFile.h"

#if ONDRIX_SCENES_ON_EMULATED_DEVICE
#include "gpu/GpuBackend.h"
#include "platform/cuda/EmulatedDevice.h"
#include "solver/NativeFilePath.h"
#endif

namespace {

using bench::ParsePositive;

struct Options {
    std::string scene = "all";
    int32_t nx = 128;
    int32_t ny = 64;
    int32_t nz = 64;
    int32_t frames = 2;
    // The engine's defaults unless given.
    int32_t substeps = df::SolverSettings().substeps;
    int32_t pressureIters = df::SolverSettings().pressureIters;
    // 0: the process-wide pool.
    int32_t threads = 0;
    bool speedup = false;
    bool whitewater = false;
    // Empty: no cache files.
    std::string cacheFolder;
    // Frames through the GPU frame step on the emulated device.
    bool gpu = false;
};

void PrintUsage() {
    std::fprintf(
        stderr,
        "usage: solver_scenes [--scene dam|sphere|all] [--cells NXxNYxNZ] [--frames N]\n"
        "                     [--substeps N] [--pressure-iters N] [--threads N] [--speedup]\n"
        "                     [--whitewater] [--cache-folder DIR] [--emulated-cuda-devices]\n"
        "defaults: --scene all --cells 128x64x64 --frames 2 --substeps 10\n"
        "          --pressure-iters 100, threads from the process-wide pool, no whitewater\n");
}

bool ParseCells(const char* text, Options& options) {
    int nx = 0;
    int ny = 0;
    int nz = 0;
    char tail = 0;
    if (std::sscanf(text, "%dx%dx%d%c", &nx, &ny, &nz, &tail) != 3) {
        return false;
    }
    const int limit = 2048;
    if (nx < 4 || ny < 4 || nz < 4 || nx > limit || ny > limit || nz > limit) {
        return false;
    }
    options.nx = nx;
    options.ny = ny;
    options.nz = nz;
    return true;
}

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--whitewater") {
            options.whitewater = true;
            continue;
        }
        if (flag == "--speedup") {
            options.speedup = true;
            continue;
        }
        if (flag == "--help" || flag == "-h" || i + 1 >= argc) {
            return false;
        }
        const char* value = argv[++i];
        std::optional<int32_t> number;
        if (flag == "--scene") {
            options.scene = value;
            if (options.scene != "dam" && options.scene != "sphere" && options.scene != "all") {
                return false;
            }
            continue;
        }
        if (flag == "--cache-folder") {
            options.cacheFolder = value;
            continue;
        }
        if (flag == "--cells") {
            if (!ParseCells(value, options)) {
                return false;
            }
            continue;
        }
        if (flag == "--frames" && (number = ParsePositive(value, 100000))) {
            options.frames = *number;
        } else if (flag == "--substeps" && (number = ParsePositive(value, 40))) {
            options.substeps = *number;
        } else if (flag == "--pressure-iters" && (number = ParsePositive(value, 10000))) {
            options.pressureIters = *number;
        } else if (flag == "--threads" && (number = ParsePositive(value, 256))) {
            options.threads = *number;
        } else {
            return false;
        }
    }
    return true;
}

// A closed box of the requested cells, edge 1 scene unit (1 cm), on the GPU
// only when asked for.
df::SolverSettings SceneSettings(const Options& options) {
    df::SolverSettings settings;
    settings.cellSize = 1.0f;
    settings.sizeX = float(options.nx);
    settings.sizeY = float(options.ny);
    settings.sizeZ = float(options.nz);
    settings.closedTop = true;
    settings.substeps = options.substeps;
    settings.pressureIters = options.pressureIters;
    settings.useGpu = options.gpu;
    settings.whitewaterOn = options.whitewater;
    settings.colourMix = 0.3f;
    return settings;
}

using SourcesForFrame = std::vector<df::EmitterDesc> (*)(const df::LiquidSolver&, int32_t frame);

// The block fills the first quarter of the box to 60 % of its height; its
// source is active on the first frame only, then the column collapses.
std::vector<df::EmitterDesc> DamBreakSources(const df::LiquidSolver& solver, int32_t frame) {
    if (frame != 0) {
        return {};
    }
    const df::SolverSettings& s = solver.settings;
    df::EmitterDesc block;
    block.size = df::Vec3(0.125f * s.sizeX, 0.5f * s.sizeY, 0.3f * s.sizeZ);
    block.centre = df::Vec3(-0.5f * s.sizeX + block.size.x, 0.0f, block.size.z);
    block.g = 0;
    block.b = 0;
    return {block};
}

// A sphere of a tenth of the box height sweeps along x and back, pouring
// sideways at 2 m/s, coloured blue.
std::vector<df::EmitterDesc> SphereSources(const df::LiquidSolver& solver, int32_t frame) {
    const df::SolverSettings& s = solver.settings;
    auto centreAt = [&](int32_t f) {
        const float phase = 0.15f * float(f);
        return df::Vec3(0.3f * s.sizeX * std::sin(phase), 0.0f, 0.65f * s.sizeZ);
    };
    df::EmitterDesc sphere;
    sphere.sphere = true;
    const float radius = 0.1f * s.sizeZ;
    sphere.size = df::Vec3(radius, radius, radius);
    sphere.centre = centreAt(frame);
    sphere.velocity = df::Vec3(0.0f, 200.0f, 0.0f);
    sphere.r = 0;
    sphere.g = 0;
    sphere.liquidId = 1;
    if (frame > 0) {
        sphere.prevCentre = centreAt(frame - 1);
        sphere.hasPrev = true;
    }
    return {sphere};
}

uint64_t Checksum(const std::vector<df::Particle>& particles) {
    uint64_t hash = 1469598103934665603ull;
    const auto* bytes = reinterpret_cast<const unsigned char*>(particles.data());
    for (size_t i = 0; i < particles.size() * sizeof(df::Particle); ++i) {
        hash = (hash ^ bytes[i]) * 1099511628211ull;
    }
    return hash;
}

// Exports the frame with its mesh and writes it as <folder>/<base>_####.qkc;
// adds the milliseconds spent to the two totals.
bool WriteSceneFrame(df::LiquidSolver& solver, const Options& options, const char* base,
                     int32_t frame, double& exportMs, double& writeMs) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    df::FrameData data;
    solver.ExportFrameData(data, true);
    const auto exported = Clock::now();
    char name[64];
    std::snprintf(name, sizeof name, "%s_%04d.qkc", base, frame);
    const bool written = df::WriteCacheFrame(
        df::NativeFilePath::Of(std::filesystem::path(options.cacheFolder) / name), data);
    exportMs += std::chrono::duration<double, std::milli>(exported - start).count();
    writeMs += std::chrono::duration<double, std::milli>(Clock::now() - exported).count();
    if (!written) {
        std::fprintf(stderr, "cannot write %s in %s\n", name, options.cacheFolder.c_str());
    }
    return written;
}

// What one run of a scene measured.
struct SceneRun {
    df::CpuStageTimes times;
    double seconds = 0.0;
    size_t particles = 0;
    size_t whitewater = 0;
    uint64_t checksum = 0;
    int32_t threads = 1;
    int32_t nx = 0, ny = 0, nz = 0;
    // The process's peak resident bytes during the run (0: unknown).
    uint64_t peakBytes = 0;
    // The solver's estimate of its host bytes for the final particles.
    uint64_t estimatedBytes = 0;
    // On the emulated device: the most device bytes alive at once, and the
    // backend's estimate for the final particles.
    uint64_t peakDeviceBytes = 0;
    uint64_t estimatedDeviceBytes = 0;
};

// The solver's running totals of the GPU frame step's statistics.
struct GpuTotals {
    double setup, particleToGrid, pressure, advection, emission, whitewater, download;
};

GpuTotals GpuTotalsOf(const df::LiquidSolver& s) {
    return {s.gpuColliderMs, s.gpuParticleToGridMs, s.gpuPressureMs, s.gpuAdvectionMs,
            s.gpuEmissionMs, s.gpuWhitewaterMs,     s.gpuDownloadMs};
}

// One frame's GpuStepStats: what the frame added to the totals.
void PrintGpuFrame(const df::LiquidSolver& solver, int32_t frame, const GpuTotals& before) {
    if (!solver.gpuParticlesCurrent) {
        std::printf("  frame %d: the device refused the frame, the CPU path ran it\n", frame);
        return;
    }
    const GpuTotals after = GpuTotalsOf(solver);
    std::printf(
        "  frame %d gpu ms: setup %.2f  particles-to-grid %.2f  pressure %.2f  advection %.2f"
        "  emission %.2f  whitewater %.2f  download %.2f  tiles %u/%d  particles %zu\n",
        frame, after.setup - before.setup, after.particleToGrid - before.particleToGrid,
        after.pressure - before.pressure, after.advection - before.advection,
        after.emission - before.emission, after.whitewater - before.whitewater,
        after.download - before.download, solver.lastActiveTiles, solver.lastTotalTiles,
        solver.particles.size());
}

bool RunScene(const char* name, const char* base, SourcesForFrame sources, const Options& options,
              df::ThreadPool* pool, SceneRun& run) {
    bench::ResetPeakMemory();
#if ONDRIX_SCENES_ON_EMULATED_DEVICE
    cuda_emulation::ResetHooks();
#endif
    auto solver = std::make_unique<df::LiquidSolver>();
    if (!solver->Init(SceneSettings(options))) {
        std::fprintf(stderr, "%s: the grid cannot be allocated\n", name);
        return false;
    }
    solver->workerPool = pool;
    if (options.gpu && !solver->HasActiveGpu()) {
        std::fprintf(stderr, "%s: no GPU backend on the emulated device\n", name);
        return false;
    }
    const auto start = std::chrono::steady_clock::now();
    double exportMs = 0.0;
    double writeMs = 0.0;
    for (int32_t frame = 0; frame < options.frames; ++frame) {
        const GpuTotals before = GpuTotalsOf(*solver);
        solver->StepFrame(sources(*solver, frame), {}, df::ForceFunctor(), nullptr, nullptr);
        if (options.gpu) {
            PrintGpuFrame(*solver, frame, before);
        }
        if (!options.cacheFolder.empty() &&
            !WriteSceneFrame(*solver, options, base, frame, exportMs, writeMs)) {
            return false;
        }
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() -
                  (exportMs + writeMs) / 1000.0;
    run.times = solver->cpuStageTimes;
    run.particles = solver->particles.size();
    run.whitewater = solver->whitewater.size();
    run.checksum = Checksum(solver->particles);
    run.threads = solver->Workers().Participants();
    run.nx = solver->nx;
    run.ny = solver->ny;
    run.nz = solver->nz;
    run.peakBytes = bench::PeakMemoryBytes();
    // The larger of the steady run and its first fill, as a run is checked.
    const std::vector<df::EmitterDesc> firstSources = sources(*solver, 0);
    run.estimatedBytes = std::max(
        df::EstimateSolverHostBytes(solver->settings, run.particles, !options.cacheFolder.empty()),
        df::EstimateFirstFillHostBytes(
            solver->settings, df::EstimateFirstFillCandidates(solver->settings, firstSources),
            df::EstimateFirstFillParticles(solver->settings, firstSources, {}, false)));
#if ONDRIX_SCENES_ON_EMULATED_DEVICE
    if (options.gpu) {
        run.peakDeviceBytes = cuda_emulation::PeakDeviceBytes();
        run.estimatedDeviceBytes =
            df::EstimateGpuBackendBytes(solver->nx, solver->ny, solver->nz, run.particles,
                                        solver->settings, !options.cacheFolder.empty());
    }
#endif
    if (!options.cacheFolder.empty()) {
        std::printf("  cache: %d frames in %s, ms per frame: export with mesh %.2f  write %.2f\n",
                    options.frames, options.cacheFolder.c_str(), exportMs / options.frames,
                    writeMs / options.frames);
    }
    return true;
}

// The stages as printed, with their totals in milliseconds.
struct StageColumn {
    const char* name;
    double (*total)(const SceneRun&);
};

constexpr StageColumn kStages[] = {
    {"emission", [](const SceneRun& r) { return r.times.emission; }},
    {"forces", [](const SceneRun& r) { return r.times.forces; }},
    {"solids", [](const SceneRun& r) { return r.times.solids; }},
    {"transfer", [](const SceneRun& r) { return r.times.transfer; }},
    {"gravity+turbulence", [](const SceneRun& r) { return r.times.gravityTurbulence; }},
    {"pressure", [](const SceneRun& r) { return r.times.pressure; }},
    {"(sweeps)", [](const SceneRun& r) { return r.times.pressureSweeps; }},
    {"advection", [](const SceneRun& r) { return r.times.advection; }},
    {"(spreading)", [](const SceneRun& r) { return r.times.spreading; }},
    {"whitewater", [](const SceneRun& r) { return r.times.whitewater; }},
    {"colour mixing", [](const SceneRun& r) { return r.times.colourMixing; }},
    {"total", [](const SceneRun& r) { return 1000.0 * r.seconds; }},
};

// The parts of the transfer, solids and spreading stages.
constexpr StageColumn kStageParts[] = {
    {"splat lists", [](const SceneRun& r) { return r.times.splatLists; }},
    {"splat tiles", [](const SceneRun& r) { return r.times.splatTiles; }},
    {"transfer back", [](const SceneRun& r) { return r.times.transferBack; }},
    {"solid marking", [](const SceneRun& r) { return r.times.solidMarking; }},
    {"particle cells", [](const SceneRun& r) { return r.times.particleCellFinding; }},
    {"spread counting", [](const SceneRun& r) { return r.times.spreadCounting; }},
    {"spread blocks", [](const SceneRun& r) { return r.times.spreadBlocks; }},
    {"spread walk", [](const SceneRun& r) { return r.times.spreadWalk; }},
};

// The parts of the pressure stage.
constexpr StageColumn kPressureParts[] = {
    {"rows", [](const SceneRun& r) { return r.times.pressureRows; }},
    {"nearest particles", [](const SceneRun& r) { return r.times.pressureNearest; }},
    {"colour copy", [](const SceneRun& r) { return r.times.pressureColourCopy; }},
    {"sweeps", [](const SceneRun& r) { return r.times.pressureSweeps; }},
    {"gradient", [](const SceneRun& r) { return r.times.pressureGradient; }},
    {"walls", [](const SceneRun& r) { return r.times.pressureWalls; }},
};

void PrintRun(const char* name, const Options& options, const SceneRun& run) {
    const double frames = double(std::max<int64_t>(run.times.frames, 1));
    std::printf("%s: %dx%dx%d cells, %d frames x %d substeps, %d pressure sweeps, %d threads\n",
                name, run.nx, run.ny, run.nz, options.frames, options.substeps,
                options.pressureIters, run.threads);
    std::printf("  ms per frame:");
    for (const StageColumn& stage : kStages) {
        std::printf("  %s %.2f", stage.name, stage.total(run) / frames);
    }
    std::printf("\n  parts, ms per frame:");
    for (const StageColumn& stage : kStageParts) {
        std::printf("  %s %.2f", stage.name, stage.total(run) / frames);
    }
    std::printf("\n  pressure parts, ms per frame:");
    for (const StageColumn& stage : kPressureParts) {
        std::printf("  %s %.2f", stage.name, stage.total(run) / frames);
    }
    std::printf("\n");
    const double particleSubsteps = double(std::max<int64_t>(run.times.particleSubsteps, 1));
    const double sweepSeconds = std::max(run.times.pressureSweeps / 1000.0, 1e-9);
    std::printf(
        "  particles %zu  whitewater %zu  ns per particle-substep %.1f  sweeps %.1f GB/s"
        "  checksum %016llx\n",
        run.particles, run.whitewater, 1e9 * run.seconds / particleSubsteps,
        run.times.sweepBytes / sweepSeconds / 1e9, static_cast<unsigned long long>(run.checksum));
    if (run.peakBytes > 0) {
        std::printf(
            "  peak memory %.1f MB  %.1f bytes per particle  (the solver's estimate %.1f MB)\n",
            double(run.peakBytes) / 1e6,
            double(run.peakBytes) / double(std::max<size_t>(run.particles, 1)),
            double(run.estimatedBytes) / 1e6);
    }
    if (run.peakDeviceBytes > 0) {
        std::printf("  peak device memory %.1f MB  (the backend's estimate %.1f MB)\n",
                    double(run.peakDeviceBytes) / 1e6, double(run.estimatedDeviceBytes) / 1e6);
    }
    const double substeps = double(std::max<int64_t>(run.times.substeps, 1));
    std::printf("  spreading per substep: %.0f particles looked at, %.0f moved\n",
                double(run.times.spreadLooks) / substeps, double(run.times.spreadMoves) / substeps);
}

void PrintSpeedup(const SceneRun& serial, const SceneRun& parallel) {
    std::printf("  speed-up 1 -> %d threads:", parallel.threads);
    for (const StageColumn& stage : kStages) {
        const double after = stage.total(parallel);
        if (after > 1e-3) {
            std::printf("  %s %.2fx", stage.name, stage.total(serial) / after);
        }
    }
    std::printf("\n  parts:");
    for (const StageColumn& stage : kStageParts) {
        const double after = stage.total(parallel);
        if (after > 1e-3) {
            std::printf("  %s %.2fx", stage.name, stage.total(serial) / after);
        }
    }
    std::printf("\n  pressure parts:");
    for (const StageColumn& stage : kPressureParts) {
        const double after = stage.total(parallel);
        if (after > 1e-3) {
            std::printf("  %s %.2fx", stage.name, stage.total(serial) / after);
        }
    }
    std::printf("\n  checksums %s\n", serial.checksum == parallel.checksum ? "agree" : "DIFFER");
}

bool MeasureScene(const char* name, const char* base, SourcesForFrame sources,
                  const Options& options, df::ThreadPool* pool) {
    SceneRun serial;
    if (options.speedup) {
        df::ThreadPool single(1);
        if (!RunScene(name, base, sources, options, &single, serial)) {
            return false;
        }
        PrintRun(name, options, serial);
    }
    SceneRun run;
    if (!RunScene(name, base, sources, options, pool, run)) {
        return false;
    }
    PrintRun(name, options, run);
    if (options.speedup) {
        PrintSpeedup(serial, run);
        return serial.checksum == run.checksum;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
#if ONDRIX_SCENES_ON_EMULATED_DEVICE
    options.gpu = cuda_emulation::ConsumeDeviceFlag(argc, argv);
    if (options.gpu) {
        df::InstallGpuBackend();
    }
#endif
    if (!ParseOptions(argc, argv, options)) {
        PrintUsage();
        return 2;
    }
    std::unique_ptr<df::ThreadPool> pool;
    if (options.threads > 0) {
        pool = std::make_unique<df::ThreadPool>(options.threads);
    }
    std::printf("threads: %d\n", pool ? pool->Participants() : df::GetThreadPool().Participants());
    bool ok = true;
    if (options.scene == "dam" || options.scene == "all") {
        ok = MeasureScene("dam break", "dam", &DamBreakSources, options, pool.get()) && ok;
    }
    if (options.scene == "sphere" || options.scene == "all") {
        ok = MeasureScene("moving sphere source", "sphere", &SphereSources, options, pool.get()) &&
             ok;
    }
    return ok ? 0 : 1;
}
