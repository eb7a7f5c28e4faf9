// How well the solver keeps the liquid's volume, with the engine's default
// stepping (10 substeps, 100 pressure sweeps, FLIP 0.95): a still pool and a
// dam break, both in a closed box, each at two resolutions. Every sampled
// frame prints the fluid-cell count, the mean particle height, the particles
// per interior cell, the volume of the closed surface mesh, the largest
// particle speed (cells/s) and the pressure solve's residual; a summary line
// gives the changes from the first sample.
//
//   volume_scenes [--scene pool|dam|all] [--cells N] [--seconds S] [--fps F]
//                 [--substeps N] [--pressure-iters N] [--threads N]
//                 [--sample-every FRAMES] [--resolutions 1|2] [--picture-folder DIR]
//                 [--emulated-cuda-devices]
//
// Defaults: both scenes at N = 24 and 2N cells across (the dam break's box is
// 2N x N x 1.5N at the finer one), 2 s at 30 fps, 3 threads, a sample every
// 3 frames. The substeps run the frame step's CPU stages in its order (no
// sources, colliders or whitewater), so the residual of every solve can be
// taken. With --emulated-cuda-devices every scene runs a second time through
// the GPU frame step on the CPU stand-in of the device (no residual there:
// the solves stay on the device), and a last line compares its liquid with
// the CPU's. Both paths are measured on the same CPU copy of the particles,
// with the CPU mesher. With --picture-folder a side view of the dam break's
// particles at 0.5 s and at the end is written there as PPM files, named
// dam_<N>_<frame>.ppm, or dam_<N>_gpu_<frame>.ppm for the device's run.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/solver/BenchArguments.h"
#include "solver/CellTypes.h"
#include "solver/CrowdCorrection.h"
#include "solver/LiquidSolver.h"
#include "solver/ThreadPool.h"
#include "surface/FrameData.h"

#if ONDRIX_SCENES_ON_EMULATED_DEVICE
#include "gpu/GpuBackend.h"
#include "platform/cuda/EmulatedDevice.h"
#endif

namespace {

using bench::ParsePositive;
using bench::ParsePositiveFloat;

struct Options {
    std::string scene = "all";
    int32_t cells = 24;
    float seconds = 2.0f;
    float fps = 30.0f;
    int32_t substeps = 10;
    int32_t pressureIters = 100;
    int32_t threads = 3;
    int32_t sampleEvery = 3;
    // 1: the base resolution only; 2: also twice as fine.
    int32_t resolutions = 2;
    std::string pictureFolder;
    // Also through the GPU frame step on the emulated device.
    bool device = false;
};

void PrintUsage() {
    std::fprintf(stderr,
                 "usage: volume_scenes [--scene pool|dam|all] [--cells N] [--seconds S] [--fps F]\n"
                 "                     [--substeps N] [--pressure-iters N] [--threads N]\n"
                 "                     [--sample-every FRAMES] [--resolutions 1|2]\n"
                 "                     [--picture-folder DIR] [--emulated-cuda-devices]\n"
                 "defaults: --scene all --cells 24 --seconds 2 --fps 30 --substeps 10\n"
                 "          --pressure-iters 100 --threads 3 --sample-every 3 --resolutions 2\n");
}

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--help" || flag == "-h" || i + 1 >= argc) {
            return false;
        }
        const char* value = argv[++i];
        std::optional<int32_t> number;
        std::optional<float> real;
        if (flag == "--scene") {
            options.scene = value;
            if (options.scene != "pool" && options.scene != "dam" && options.scene != "all") {
                return false;
            }
        } else if (flag == "--picture-folder") {
            options.pictureFolder = value;
        } else if (flag == "--cells" && (number = ParsePositive(value, 256)) && *number >= 8) {
            options.cells = *number;
        } else if (flag == "--seconds" && (real = ParsePositiveFloat(value, 60.0f))) {
            options.seconds = *real;
        } else if (flag == "--fps" && (real = ParsePositiveFloat(value, 240.0f))) {
            options.fps = *real;
        } else if (flag == "--substeps" && (number = ParsePositive(value, 40))) {
            options.substeps = *number;
        } else if (flag == "--pressure-iters" && (number = ParsePositive(value, 10000))) {
            options.pressureIters = *number;
        } else if (flag == "--threads" && (number = ParsePositive(value, 256))) {
            options.threads = *number;
        } else if (flag == "--resolutions" && (number = ParsePositive(value, 2))) {
            options.resolutions = *number;
        } else if (flag == "--sample-every" && (number = ParsePositive(value, 10000))) {
            options.sampleEvery = *number;
        } else {
            return false;
        }
    }
    return true;
}

// A closed box (top included) of 1 cm cells, whitewater off, the GPU only
// when asked for, the engine's defaults otherwise.
df::SolverSettings BoxSettings(const Options& options, int32_t nx, int32_t ny, int32_t nz,
                               bool gpu) {
    df::SolverSettings settings;
    settings.cellSize = 1.0f;
    settings.sizeX = float(nx);
    settings.sizeY = float(ny);
    settings.sizeZ = float(nz);
    settings.closedTop = true;
    settings.frameRate = options.fps;
    settings.substeps = options.substeps;
    settings.pressureIters = options.pressureIters;
    settings.useGpu = gpu;
    settings.whitewaterOn = false;
    return settings;
}

// One particle per half-cell of cells [lo, hi), jittered inside the middle
// half of its half-cell, as sources and container fills place them.
void FillCells(df::LiquidSolver& solver, int32_t i0, int32_t j0, int32_t k0, int32_t i1, int32_t j1,
               int32_t k1) {
    uint32_t state = 2463534242u;
    auto draw = [&] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return float(state & 0xFFFFFFu) / 16777216.0f;
    };
    const float h = 0.5f * solver.dx;
    for (int32_t k = 2 * k0; k < 2 * k1; ++k) {
        for (int32_t j = 2 * j0; j < 2 * j1; ++j) {
            for (int32_t i = 2 * i0; i < 2 * i1; ++i) {
                df::Particle particle;
                const float x = (float(i) + 0.25f + 0.5f * draw()) * h;
                const float y = (float(j) + 0.25f + 0.5f * draw()) * h;
                const float z = (float(k) + 0.25f + 0.5f * draw()) * h;
                particle.position = solver.origin + df::Vec3(x, y, z);
                solver.particles.push_back(particle);
            }
        }
    }
}

float FaceDivergence(const df::LiquidSolver& s, int32_t i, int32_t j, int32_t k) {
    return (s.u[size_t(s.UIndex(i + 1, j, k))] - s.u[size_t(s.UIndex(i, j, k))]) +
           (s.v[size_t(s.VIndex(i, j + 1, k))] - s.v[size_t(s.VIndex(i, j, k))]) +
           (s.w[size_t(s.WIndex(i, j, k + 1))] - s.w[size_t(s.WIndex(i, j, k))]);
}

// The pressure solve with its residual: what is left of the divergence the
// solve aims at (the crowding outflow included), as a root mean square over
// the fluid cells in cells per second.
float SolveWithResidual(df::LiquidSolver& solver, float dt) {
    std::vector<float> before(size_t(solver.CellCount()), 0.0f);
    for (int32_t k = 0; k < solver.nz; ++k) {
        for (int32_t j = 0; j < solver.ny; ++j) {
            for (int32_t i = 0; i < solver.nx; ++i) {
                before[size_t(solver.CellIndex(i, j, k))] = FaceDivergence(solver, i, j, k);
            }
        }
    }
    solver.SolvePressure(dt);
    double residual = 0.0;
    int64_t fluidCells = 0;
    for (int32_t k = 0; k < solver.nz; ++k) {
        for (int32_t j = 0; j < solver.ny; ++j) {
            for (int32_t i = 0; i < solver.nx; ++i) {
                const size_t c = size_t(solver.CellIndex(i, j, k));
                if (solver.cellType[c] != df::kFluidCell) {
                    continue;
                }
                const double target = double(before[c]) - double(solver.divergence[c]);
                const double left = double(FaceDivergence(solver, i, j, k)) - target;
                residual += left * left;
                ++fluidCells;
            }
        }
    }
    return fluidCells > 0 ? float(std::sqrt(residual / double(fluidCells))) / solver.dx : 0.0f;
}

// The frame step's CPU substep without sources, colliders or whitewater;
// returns the solve's residual.
float Substep(df::LiquidSolver& solver, float dt) {
    solver.MarkSolidCells({});
    solver.ParticlesToGrid();
    solver.AddGravity(dt);
    const float residual = SolveWithResidual(solver, dt);
    solver.GridToParticles(dt, solver.settings.substeps);
    solver.AdvectParticles(dt);
    return residual;
}

struct Sample {
    int64_t fluidCells = 0;
    double meanHeight = 0.0;  // cells above the grid's floor
    double perInteriorCell = 0.0;
    double meshVolume = 0.0;  // cells^3
    float maxSpeed = 0.0f;    // cells per second
    int32_t countPercentiles[3] = {0, 0, 0};
    float blockPercentiles[2] = {0.0f, 0.0f};
};

double ClosedMeshVolume(const df::FrameData& frame) {
    double volume = 0.0;
    for (size_t t = 0; t + 2 < frame.indices.size(); t += 3) {
        const df::Vec3& a = frame.vertices[frame.indices[t]];
        const df::Vec3& b = frame.vertices[frame.indices[t + 1]];
        const df::Vec3& c = frame.vertices[frame.indices[t + 2]];
        volume += double(df::Dot(a, df::Cross(b, c)));
    }
    return std::fabs(volume) / 6.0;
}

// Measures `particles` on `solver`, a CPU solver of the scene's grid that
// only measures, so every path is judged by the same cells and mesher.
Sample Measure(df::LiquidSolver& solver, const std::vector<df::Particle>& particles) {
    Sample sample;
    solver.particles = particles;
    solver.MarkSolidCells({});
    const df::GridShape grid = solver.Shape();
    std::vector<int32_t> counts(size_t(solver.CellCount()), 0);
    double height = 0.0;
    for (const df::Particle& p : solver.particles) {
        height += double((p.position.z - solver.origin.z) / solver.dx);
        sample.maxSpeed = std::max(sample.maxSpeed, df::Length(p.velocity) / solver.dx);
        const int64_t cell = df::CellIndexInside(grid, p.position);
        if (cell >= 0) {
            ++counts[size_t(cell)];
        }
    }
    sample.meanHeight = solver.particles.empty() ? 0.0 : height / double(solver.particles.size());
    auto type = [&](int32_t i, int32_t j, int32_t k) {
        if (i < 0 || j < 0 || k < 0 || i >= solver.nx || j >= solver.ny || k >= solver.nz) {
            return df::kSolidCell;
        }
        return solver.cellType[size_t(solver.CellIndex(i, j, k))];
    };
    std::vector<int32_t> interiorCounts;
    std::vector<float> blockCounts;
    std::vector<uint16_t> cellCounts(counts.size());
    for (size_t c = 0; c < counts.size(); ++c) {
        cellCounts[c] = uint16_t(std::min(counts[c], 65535));
    }
    for (int32_t k = 0; k < solver.nz; ++k) {
        for (int32_t j = 0; j < solver.ny; ++j) {
            for (int32_t i = 0; i < solver.nx; ++i) {
                if (type(i, j, k) != df::kFluidCell) {
                    continue;
                }
                ++sample.fluidCells;
                if (type(i - 1, j, k) == df::kAirCell || type(i + 1, j, k) == df::kAirCell ||
                    type(i, j - 1, k) == df::kAirCell || type(i, j + 1, k) == df::kAirCell ||
                    type(i, j, k - 1) == df::kAirCell || type(i, j, k + 1) == df::kAirCell) {
                    continue;
                }
                interiorCounts.push_back(counts[size_t(solver.CellIndex(i, j, k))]);
                blockCounts.push_back(df::BlockParticleCount(cellCounts.data(),
                                                             solver.cellType.data(), solver.nx,
                                                             solver.ny, solver.nz, i, j, k));
            }
        }
    }
    if (!interiorCounts.empty()) {
        double sum = 0.0;
        for (int32_t count : interiorCounts) {
            sum += double(count);
        }
        sample.perInteriorCell = sum / double(interiorCounts.size());
        std::sort(interiorCounts.begin(), interiorCounts.end());
        const double fractions[3] = {0.05, 0.5, 0.95};
        for (int n = 0; n < 3; ++n) {
            const size_t at = size_t(fractions[n] * double(interiorCounts.size() - 1));
            sample.countPercentiles[n] = interiorCounts[at];
        }
        std::sort(blockCounts.begin(), blockCounts.end());
        sample.blockPercentiles[0] = blockCounts[size_t(0.95 * double(blockCounts.size() - 1))];
        sample.blockPercentiles[1] = blockCounts[size_t(0.99 * double(blockCounts.size() - 1))];
    }
    df::FrameData frame;
    solver.BuildSurfaceMesh(frame);
    sample.meshVolume = ClosedMeshVolume(frame) / double(solver.dx * solver.dx * solver.dx);
    return sample;
}

// Side view (x across, z up) of the particles: each pixel's shade grows with
// the particles behind it.
bool WriteSideView(const df::LiquidSolver& solver, const std::string& path) {
    const int32_t scale = 4;
    const int32_t width = solver.nx * scale;
    const int32_t height = solver.nz * scale;
    std::vector<int32_t> hits(size_t(width) * size_t(height), 0);
    for (const df::Particle& p : solver.particles) {
        const df::Vec3 g = (p.position - solver.origin) / solver.dx;
        const int32_t x = int32_t(std::floor(g.x * float(scale)));
        const int32_t z = int32_t(std::floor(g.z * float(scale)));
        if (x >= 0 && x < width && z >= 0 && z < height) {
            ++hits[size_t(x) + size_t(width) * size_t(height - 1 - z)];
        }
    }
    // Liquid at rest puts about 8 / scale^2 x ny particles behind a pixel.
    const float full = 8.0f * float(solver.ny) / float(scale * scale);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        return false;
    }
    std::fprintf(file, "P6\n%d %d\n255\n", width, height);
    for (int32_t n : hits) {
        const float f = std::min(float(n) / full, 1.0f);
        const unsigned char pixel[3] = {static_cast<unsigned char>(240.0f - 200.0f * f),
                                        static_cast<unsigned char>(245.0f - 150.0f * f),
                                        static_cast<unsigned char>(250.0f - 30.0f * f)};
        std::fwrite(pixel, 1, 3, file);
    }
    return std::fclose(file) == 0;
}

struct Scene {
    const char* name;
    const char* base;
    int32_t nx, ny, nz;
    int32_t fill[6];
};

Scene PoolScene(int32_t n) {
    // Liquid from the floor to half the box's height.
    return {"still pool", "pool", n, n, n, {1, 1, 1, n - 1, n - 1, n / 2}};
}

Scene DamScene(int32_t n) {
    // A column over the first quarter of a 2n x n x 1.5n box, 60 % high.
    const int32_t nx = 2 * n;
    const int32_t nz = 3 * n / 2;
    return {"dam break", "dam", nx, n, nz, {1, 1, 1, nx / 4, n - 1, (3 * nz) / 5}};
}

// The samples of one run of a scene, the first at time 0.
struct SceneRun {
    std::vector<Sample> samples;
    Sample first;
    Sample last;
};

std::unique_ptr<df::LiquidSolver> MakeSolver(const Scene& scene, const Options& options,
                                             df::ThreadPool& pool, bool gpu) {
    auto solver = std::make_unique<df::LiquidSolver>();
    if (!solver->Init(BoxSettings(options, scene.nx, scene.ny, scene.nz, gpu))) {
        std::fprintf(stderr, "%s: the grid cannot be allocated\n", scene.name);
        return nullptr;
    }
    if (gpu && !solver->HasActiveGpu()) {
        std::fprintf(stderr, "%s: no GPU backend on the emulated device\n", scene.name);
        return nullptr;
    }
    solver->workerPool = &pool;
    return solver;
}

// One frame of the scene: the CPU stages one substep at a time, with each
// solve's residual, or the GPU frame step as a whole. Returns the largest
// residual of the frame (0 on the device); false when the device refused
// the frame and the CPU path ran it instead.
bool StepSceneFrame(df::LiquidSolver& solver, const Options& options, bool gpu,
                    float& frameResidual, double& residualSum, int64_t& solves) {
    frameResidual = 0.0f;
    if (gpu) {
        solver.StepFrame({}, {}, df::ForceFunctor(), nullptr, nullptr);
        return solver.gpuParticlesCurrent;
    }
    const float dt = 1.0f / (options.fps * float(options.substeps));
    for (int32_t step = 0; step < options.substeps; ++step) {
        const float residual = Substep(solver, dt);
        frameResidual = std::max(frameResidual, residual);
        residualSum += double(residual);
        ++solves;
    }
    return true;
}

bool RunScene(const Scene& scene, const Options& options, df::ThreadPool& pool, bool gpu,
              SceneRun& run) {
    auto solver = MakeSolver(scene, options, pool, gpu);
    auto measurer = MakeSolver(scene, options, pool, false);
    if (!solver || !measurer) {
        return false;
    }
    FillCells(*solver, scene.fill[0], scene.fill[1], scene.fill[2], scene.fill[3], scene.fill[4],
              scene.fill[5]);
    const int32_t frames = std::max(1, int32_t(std::lround(options.seconds * options.fps)));
    std::printf(
        "%s, %s frame step: %dx%dx%d cells, %zu particles, %d frames at %g fps x %d substeps,"
        " %d sweeps\n",
        scene.name, gpu ? "GPU (emulated device)" : "CPU", solver->nx, solver->ny, solver->nz,
        solver->particles.size(), frames, double(options.fps), options.substeps,
        options.pressureIters);
    // residual: the largest of the frame's solves; counts: the 5th, 50th and
    // 95th percentile of the particle counts of the interior cells.
    std::printf("  %6s %8s %8s %9s %10s %9s %9s  %s\n", "time s", "fluid", "height", "per cell",
                "mesh vol", "max v", "residual", "counts 5..95 %  block 95 99 %");
    run.first = Measure(*measurer, solver->particles);
    run.last = run.first;
    run.samples.push_back(run.first);
    double residualSum = 0.0;
    int64_t solves = 0;
    float frameResidual = 0.0f;
    auto print = [&](float time, const Sample& s, float residual) {
        std::printf("  %6.2f %8lld %8.3f %9.3f %10.1f %9.2f %9.3g  %d %d %d  %.2f %.2f\n",
                    double(time), static_cast<long long>(s.fluidCells), s.meanHeight,
                    s.perInteriorCell, s.meshVolume, double(s.maxSpeed), double(residual),
                    s.countPercentiles[0], s.countPercentiles[1], s.countPercentiles[2],
                    double(s.blockPercentiles[0]), double(s.blockPercentiles[1]));
    };
    print(0.0f, run.first, 0.0f);
    const int32_t pictureFrame = std::max(1, int32_t(std::lround(0.5f * options.fps)));
    int32_t refused = 0;
    for (int32_t frame = 1; frame <= frames; ++frame) {
        if (!StepSceneFrame(*solver, options, gpu, frameResidual, residualSum, solves)) {
            ++refused;
        }
        if (!options.pictureFolder.empty() && std::string(scene.base) == "dam" &&
            (frame == pictureFrame || frame == frames)) {
            char name[96];
            std::snprintf(name, sizeof name, "%s_%d%s_%04d.ppm", scene.base, scene.ny,
                          gpu ? "_gpu" : "", frame);
            const std::string path = (std::filesystem::path(options.pictureFolder) / name).string();
            if (!WriteSideView(*solver, path)) {
                std::fprintf(stderr, "cannot write %s\n", path.c_str());
            }
        }
        if (frame % options.sampleEvery == 0 || frame == frames) {
            run.last = Measure(*measurer, solver->particles);
            run.samples.push_back(run.last);
            print(float(frame) / options.fps, run.last, frameResidual);
        }
    }
    auto change = [](double now, double then) {
        return then != 0.0 ? 100.0 * (now / then - 1.0) : 0.0;
    };
    std::printf(
        "  change: fluid cells %+.1f %%  mean height %+.1f %%  mesh volume %+.1f %%"
        "  per interior cell %.2f -> %.2f  final max speed %.2f cells/s",
        change(double(run.last.fluidCells), double(run.first.fluidCells)),
        change(run.last.meanHeight, run.first.meanHeight),
        change(run.last.meshVolume, run.first.meshVolume), run.first.perInteriorCell,
        run.last.perInteriorCell, double(run.last.maxSpeed));
    if (gpu) {
        std::printf("  frames the device refused %d\n\n", refused);
    } else {
        std::printf("  mean residual %.3g cells/s\n\n",
                    solves > 0 ? residualSum / double(solves) : 0.0);
    }
    return refused == 0;
}

// The scene on the CPU path and, when asked for, on the emulated device,
// with the device's liquid at the end against the CPU's.
bool MeasureScene(const Scene& scene, const Options& options, df::ThreadPool& pool) {
    SceneRun cpu;
    if (!RunScene(scene, options, pool, false, cpu)) {
        return false;
    }
    if (!options.device) {
        return true;
    }
    SceneRun gpu;
    if (!RunScene(scene, options, pool, true, gpu)) {
        return false;
    }
    auto against = [](double device, double host) {
        return host != 0.0 ? 100.0 * (device / host - 1.0) : 0.0;
    };
    std::printf(
        "  %s %dx%dx%d, GPU against CPU at the end: fluid cells %+.1f %%  per interior cell"
        " %+.1f %%  mesh volume %+.1f %%  mean height %+.1f %%\n",
        scene.name, scene.nx, scene.ny, scene.nz,
        against(double(gpu.last.fluidCells), double(cpu.last.fluidCells)),
        against(gpu.last.perInteriorCell, cpu.last.perInteriorCell),
        against(gpu.last.meshVolume, cpu.last.meshVolume),
        against(gpu.last.meanHeight, cpu.last.meanHeight));
    // The same samples were taken on both paths.
    double fluidCells = 0.0, perInteriorCell = 0.0, meshVolume = 0.0;
    for (size_t n = 0; n < cpu.samples.size() && n < gpu.samples.size(); ++n) {
        const Sample& c = cpu.samples[n];
        const Sample& g = gpu.samples[n];
        auto widest = [](double& widest, double deviation) {
            widest = std::fabs(deviation) > std::fabs(widest) ? deviation : widest;
        };
        widest(fluidCells, against(double(g.fluidCells), double(c.fluidCells)));
        widest(perInteriorCell, against(g.perInteriorCell, c.perInteriorCell));
        widest(meshVolume, against(g.meshVolume, c.meshVolume));
    }
    std::printf(
        "  widest GPU against CPU over the run: fluid cells %+.1f %%  per interior cell %+.1f %%"
        "  mesh volume %+.1f %%\n\n",
        fluidCells, perInteriorCell, meshVolume);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
#if ONDRIX_SCENES_ON_EMULATED_DEVICE
    options.device = cuda_emulation::ConsumeDeviceFlag(argc, argv);
    if (options.device) {
        df::InstallGpuBackend();
    }
#endif
    if (!ParseOptions(argc, argv, options)) {
        PrintUsage();
        return 2;
    }
    df::ThreadPool pool(options.threads);
    bool ok = true;
    for (int32_t level = 0; level < options.resolutions; ++level) {
        const int32_t n = options.cells << level;
        if (options.scene == "pool" || options.scene == "all") {
            ok = MeasureScene(PoolScene(n), options, pool) && ok;
        }
        if (options.scene == "dam" || options.scene == "all") {
            ok = MeasureScene(DamScene(n), options, pool) && ok;
        }
    }
    return ok ? 0 : 1;
}
