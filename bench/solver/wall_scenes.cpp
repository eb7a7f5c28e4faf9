// How liquid meets closed walls, with the engine's default stepping (2 cm
// cells, 8 particles per cell placed at rest, 10 substeps, 100 sweeps), each
// scene on the CPU frame step and, with --emulated-cuda-devices, on the GPU
// frame step on the CPU stand-in of the device:
//
// - ceiling: a 10 cm slab across the whole ceiling of a closed 1.0 x 0.4 x
//   1.0 m tank; its mean drop at 0.3 s against free fall (0.44 m);
// - patch: a 40 x 20 x 10 cm slab against the ceiling, away from the walls;
// - curtain: a 10 cm slab against a side wall, 30 cm above the floor, falling
//   along the wall: the drop of its particles next to the wall against the
//   others';
// - pool: a still 30 cm pool: its occupied cells, mean height and largest
//   speed after 2 s;
// - runup: a 76 cm block in a closed 3.0 x 1.2 x 1.5 m tank (the dam break of
//   the host's main job in its essentials): the front, the occupied cells, the
//   particles within 4 cm of the ceiling, those above 0.9 m within 1 cm of a
//   side or end wall (and of a side wall alone), those above 0.9 m at rest, and the liquid's
//   mechanical energy, whose largest rise from one frame to the next is printed;
//   at 0.5 s and at the end, the particles above 0.9 m near the side walls by
//   their distance from the wall, with their mean speed away from it and up.
//
//   wall_scenes [--scene ceiling|patch|curtain|pool|runup|all] [--threads N]
//               [--cell CM] [--seconds S] [--emulated-cuda-devices [--device-only]]
//
// --cell runs every scene at another cell size (the figures above are for
// 2 cm), --seconds cuts each scene's run short (the emulated device takes
// hours over the run-up at 2 cm).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench/solver/WallScenes.h"
#include "solver/LiquidSolver.h"
#include "solver/ThreadPool.h"

namespace {

using bench::FramesOf;
using bench::kGravity;
using bench::ParticleChecksum;
using bench::Scene;

float gCell = 2.0f;  // cm

std::unique_ptr<df::LiquidSolver> MakeSolver(const Scene& scene, df::ThreadPool& pool, bool gpu) {
    return bench::MakeSolver(scene, gCell, pool, gpu);
}

struct Look {
    size_t count = 0;
    double meanZ = 0.0;
    double maxSpeed = 0.0;
    size_t cells = 0;
    double energy = 0.0;  // J per kg of one particle's share, summed: v^2/2 + g z, in m
    float frontX = -1e30f;
    size_t nearCeiling = 0;
    size_t wallFilmHigh = 0;
    size_t sideFilmHigh = 0;  // the y walls only
    size_t restingHigh = 0;
};

Look LookAt(const df::LiquidSolver& s) {
    Look look;
    look.count = s.particles.size();
    std::set<int64_t> cells;
    const float xWall = s.origin.x + float(s.nx) * s.dx - s.dx;
    const float yWall = s.origin.y + float(s.ny) * s.dx - s.dx;
    const float ceiling = s.origin.z + float(s.nz) * s.dx - s.dx;
    for (const df::Particle& p : s.particles) {
        const df::Vec3 g = (p.position - s.origin) / s.dx;
        const int64_t i = int64_t(std::floor(g.x)), j = int64_t(std::floor(g.y));
        const int64_t k = int64_t(std::floor(g.z));
        cells.insert(i + 4096 * (j + 4096 * k));
        const double speed = double(df::Length(p.velocity));
        look.meanZ += double(p.position.z);
        look.maxSpeed = std::max(look.maxSpeed, speed);
        look.energy += 0.5 * speed * speed * 1e-4 + double(kGravity) * 1e-4 * double(p.position.z);
        look.frontX = std::max(look.frontX, p.position.x);
        const bool high = p.position.z > 90.0f;
        look.nearCeiling += p.position.z > ceiling - 4.0f ? 1 : 0;
        const bool byWall =
            std::fabs(p.position.x) > xWall - 1.0f || std::fabs(p.position.y) > yWall - 1.0f;
        look.wallFilmHigh += high && byWall ? 1 : 0;
        look.sideFilmHigh += high && std::fabs(p.position.y) > yWall - 1.0f ? 1 : 0;
        look.restingHigh += high && speed < 0.1 ? 1 : 0;
    }
    look.meanZ /= double(std::max<size_t>(look.count, 1));
    look.cells = cells.size();
    return look;
}

void Step(df::LiquidSolver& solver, bool gpu) {
    solver.StepFrame({}, {}, df::ForceFunctor(), nullptr, nullptr);
    if (gpu && !solver.gpuParticlesCurrent) {
        std::fprintf(stderr, "  the device refused a frame; the CPU ran it\n");
    }
}

const char* PathName(bool gpu) {
    return gpu ? "GPU (emulated)" : "CPU";
}

// The liquid at the start and at the end of the scene's run.
bool LooksOfRun(const Scene& scene, df::ThreadPool& pool, bool gpu, Look& start, Look& end) {
    auto solver = MakeSolver(scene, pool, gpu);
    if (!solver) {
        return false;
    }
    start = LookAt(*solver);
    for (int32_t f = 0; f < FramesOf(scene.seconds); ++f) {
        Step(*solver, gpu);
    }
    end = LookAt(*solver);
    std::printf("%-8s %-15s particles' checksum %016llx\n", scene.name, PathName(gpu),
                static_cast<unsigned long long>(ParticleChecksum(*solver)));
    return true;
}

// The slab scenes: the mean drop at the end against free fall.
bool RunSlab(const Scene& scene, df::ThreadPool& pool, bool gpu) {
    Look start, end;
    if (!LooksOfRun(scene, pool, gpu, start, end)) {
        return false;
    }
    const double drop = start.meanZ - end.meanZ;
    const double freeFall = 0.5 * double(kGravity) * double(scene.seconds * scene.seconds);
    std::printf("%-8s %-15s %7zu particles  drop %6.1f cm of free fall %6.1f cm (%5.1f %%)\n",
                scene.name, PathName(gpu), start.count, drop, freeFall, 100.0 * drop / freeFall);
    return true;
}

// The curtain: a slab against the -x wall falls; its particles within one
// cell of the wall should fall with the others.
bool RunCurtain(const Scene& scene, df::ThreadPool& pool, bool gpu) {
    auto solver = MakeSolver(scene, pool, gpu);
    if (!solver) {
        return false;
    }
    const float wall = solver->origin.x + solver->dx;
    auto meanZ = [&](bool byWall) {
        double sum = 0.0;
        size_t n = 0;
        for (const df::Particle& p : solver->particles) {
            if ((p.position.x < wall + solver->dx) == byWall) {
                sum += double(p.position.z);
                ++n;
            }
        }
        return n > 0 ? sum / double(n) : 0.0;
    };
    const double wallStart = meanZ(true), restStart = meanZ(false);
    for (int32_t f = 0; f < FramesOf(scene.seconds); ++f) {
        Step(*solver, gpu);
    }
    const double freeFall = 0.5 * double(kGravity) * double(scene.seconds * scene.seconds);
    std::printf(
        "%-8s %-15s drop beside the wall %6.1f cm, away from it %6.1f cm, free fall %6.1f"
        " cm\n",
        scene.name, PathName(gpu), wallStart - meanZ(true), restStart - meanZ(false), freeFall);
    return true;
}

bool RunPool(const Scene& scene, df::ThreadPool& pool, bool gpu) {
    Look start, end;
    if (!LooksOfRun(scene, pool, gpu, start, end)) {
        return false;
    }
    std::printf(
        "%-8s %-15s occupied cells %zu -> %zu (%+.2f %%), mean height %.2f -> %.2f cm"
        " (%+.2f %%), largest speed %.2f cm/s, %.2f per occupied cell\n",
        scene.name, PathName(gpu), start.cells, end.cells,
        100.0 * (double(end.cells) / double(start.cells) - 1.0), start.meanZ, end.meanZ,
        100.0 * (end.meanZ / start.meanZ - 1.0), end.maxSpeed,
        double(end.count) / double(std::max<size_t>(end.cells, 1)));
    return true;
}

// The particles above 0.9 m within 4 cm of a side (y) wall, by their
// distance from the wall's face: how many, and their mean speeds away from
// the wall and upward.
void PrintSideFilm(const df::LiquidSolver& s, double seconds) {
    const float yWall = s.origin.y + float(s.ny) * s.dx - s.dx;
    const float edges[] = {0.0f, 0.5f, 1.0f, 2.0f, 4.0f};
    constexpr int kBands = 4;
    size_t count[kBands] = {};
    double away[kBands] = {}, up[kBands] = {};
    for (const df::Particle& p : s.particles) {
        const float distance = yWall - std::fabs(p.position.y);
        if (!(p.position.z > 90.0f) || distance >= edges[kBands]) {
            continue;
        }
        int band = 0;
        while (band + 1 < kBands && distance >= edges[band + 1]) {
            ++band;
        }
        ++count[band];
        away[band] += double(p.position.y > 0.0f ? -p.velocity.y : p.velocity.y);
        up[band] += double(p.velocity.z);
    }
    std::printf("  at %.2f s, above 0.9 m by distance from a side wall:", seconds);
    for (int band = 0; band < kBands; ++band) {
        const double n = double(std::max<size_t>(count[band], 1));
        std::printf(" %.1f-%.1f cm %zu (away %.1f, up %.1f cm/s)%s", double(edges[band]),
                    double(edges[band + 1]), count[band], away[band] / n, up[band] / n,
                    band + 1 < kBands ? "," : "\n");
    }
}

bool RunRunUp(const Scene& scene, df::ThreadPool& pool, bool gpu) {
    auto solver = MakeSolver(scene, pool, gpu);
    if (!solver) {
        return false;
    }
    Look previous = LookAt(*solver);
    const double startEnergy = previous.energy;
    double largestRise = 0.0;
    int32_t risingFrames = 0;
    std::printf("%-8s %-15s %zu particles\n", scene.name, PathName(gpu), previous.count);
    std::printf("  %6s %8s %8s %9s %10s %10s %10s %10s %12s\n", "time s", "front", "cells",
                "per cell", "ceiling", "wall film", "side film", "at rest", "energy");
    const int32_t frames = FramesOf(scene.seconds);
    for (int32_t f = 1; f <= frames; ++f) {
        Step(*solver, gpu);
        const Look look = LookAt(*solver);
        const double rise = look.energy - previous.energy;
        largestRise = std::max(largestRise, rise);
        risingFrames += rise > 0.0 ? 1 : 0;
        previous = look;
        if (f % 3 == 0 || f == frames) {
            std::printf("  %6.2f %8.1f %8zu %9.2f %10zu %10zu %10zu %10zu %12.2f\n",
                        double(f) / 30.0, double(look.frontX), look.cells,
                        double(look.count) / double(std::max<size_t>(look.cells, 1)),
                        look.nearCeiling, look.wallFilmHigh, look.sideFilmHigh, look.restingHigh,
                        look.energy);
        }
        if (f == FramesOf(0.5f) || f == frames) {
            PrintSideFilm(*solver, double(f) / 30.0);
        }
    }
    std::printf(
        "  energy %.2f -> %.2f; it rose in %d of %d frames, at most by %.4f (%.4f %% of"
        " the start)\n",
        startEnergy, previous.energy, risingFrames, frames, largestRise,
        100.0 * largestRise / startEnergy);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const bool device = bench::UseEmulatedDevice(argc, argv);
    bench::WallSceneOptions options;
    bool deviceOnly = false;
    for (int a = 1; a < argc; ++a) {
        if (std::strcmp(argv[a], "--device-only") == 0 && device) {
            deviceOnly = true;
        } else if (!bench::ReadWallSceneOption(argc, argv, a, options)) {
            std::fprintf(stderr,
                         "usage: wall_scenes [--scene ceiling|patch|curtain|pool|runup|all]"
                         " [--threads N] [--cell CM] [--seconds S]"
                         " [--emulated-cuda-devices [--device-only]]\n");
            return 2;
        }
    }
    gCell = options.cell;
    df::ThreadPool pool(options.threads);
    bool ok = true;
    for (int pass = deviceOnly ? 1 : 0; pass < (device ? 2 : 1); ++pass) {
        const bool gpu = pass == 1;
        for (const Scene& scene : bench::ChosenScenes(options)) {
            const std::string name = scene.name;
            if (name == "ceiling" || name == "patch") {
                ok = RunSlab(scene, pool, gpu) && ok;
            } else if (name == "curtain") {
                ok = RunCurtain(scene, pool, gpu) && ok;
            } else if (name == "pool") {
                ok = RunPool(scene, pool, gpu) && ok;
            } else {
                ok = RunRunUp(scene, pool, gpu) && ok;
            }
            std::fflush(stdout);
        }
    }
    return ok ? 0 : 1;
}
