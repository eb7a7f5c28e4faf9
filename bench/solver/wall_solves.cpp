// What the pressure solves of the wall scenes (bench/solver/WallScenes.h)
// leave behind, solve by solve:
//
// - the divergence left: each fluid cell's face divergence after the
//   projection minus the crowding outflow it is meant to have, as a fraction
//   of the cell's volume gained or lost in the substep (r dt / dx); its
//   largest and root-mean-square value over the cells with a released face
//   toward a solid at the end of the solve, the other cells beside solids,
//   and the rest; and the net volume all solves together create or remove,
//   against the liquid's volume at the start;
// - the wall's pull: faces toward solids held at the end of the solve
//   although the pressure beside them pulls, so the wall holds on to liquid
//   that would leave it (how many, how many solves have one, the mean and
//   largest speed 2|p| that the wall withholds);
// - the released faces the gradient step holds because the solved pressure
//   drives them into their solid.
//
// The CPU substep of the frame step runs stage by stage, as the frame step
// runs it for these scenes (no sources, forces, turbulence or whitewater),
// so that each solve can be looked at; the particles' checksum at the end is
// the CPU frame's of wall_scenes. With --emulated-cuda-devices each solve is
// handed to the device as the CPU solve hands it off (whole-grid sweeps with
// their checks of the faces toward solids), on the CPU stand-in of the
// device.
//
//   wall_solves [--scene ceiling|patch|curtain|pool|runup|all] [--threads N]
//               [--cell CM] [--seconds S] [--emulated-cuda-devices]

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/solver/WallScenes.h"
#include "solver/CellTypes.h"
#include "solver/CrowdCorrection.h"
#include "solver/LiquidSolver.h"
#include "solver/SolidFaces.h"
#include "solver/ThreadPool.h"

#if ONDRIX_SCENES_ON_EMULATED_DEVICE
#include "gpu/GpuBackend.h"
#include "platform/cuda/CudaCompat.h"
#endif

namespace {

using bench::Scene;

// The largest and the sum of squares of a set of values.
struct Spread {
    double largest = 0.0;
    double squares = 0.0;
    int64_t count = 0;

    void Add(double value) {
        largest = std::max(largest, std::fabs(value));
        squares += value * value;
        ++count;
    }
    double RootMeanSquare() const { return count > 0 ? std::sqrt(squares / double(count)) : 0.0; }
};

struct SolveFigures {
    int64_t solves = 0;
    Spread releasedCells;  // cells with a released face toward a solid
    Spread heldCells;      // the other cells beside solids
    Spread otherCells;
    double netVolume = 0.0;  // cm^3 over every solve
    int64_t pullingFaces = 0;
    int64_t pullingSolves = 0;
    double pullSum = 0.0;
    double pullLargest = 0.0;
    int64_t clampedFaces = 0;
};

// The pressure and released faces the last solve ended with: the CPU
// solve's, or the device's when the solve was handed to it.
struct SolveResult {
    std::vector<float> pressure;
    std::vector<uint8_t> released;
};

bool ResultOfSolve(df::LiquidSolver& s, bool device, SolveResult& result) {
    if (!device) {
        result.pressure = s.pressure;
        result.released = s.pressureReleased;
        return true;
    }
#if ONDRIX_SCENES_ON_EMULATED_DEVICE
    const df::GpuBackend& b = **s.GpuHolder();
    result.pressure.resize(size_t(b.cellCount));
    result.released.resize(size_t(b.cellCount));
    return cudaMemcpy(result.pressure.data(), b.pressure, b.cellCount * sizeof(float),
                      cudaMemcpyDeviceToHost) == cudaSuccess &&
           cudaMemcpy(result.released.data(), b.releasedFaces, b.cellCount,
                      cudaMemcpyDeviceToHost) == cudaSuccess;
#else
    return false;
#endif
}

// Adds what the solve just run left behind to `figures`.
void LookAtSolve(df::LiquidSolver& s, float dt, const SolveResult& result, SolveFigures& figures) {
    ++figures.solves;
    const std::vector<uint32_t>& counts = s.CurrentParticleCells().InsideCounts();
    const df::SolidCellVelocities solids = s.SolidVelocities();
    const int64_t row = s.nx, slice = int64_t(s.nx) * s.ny;
    const int64_t neighbourOffset[6] = {-1, 1, -row, row, -slice, slice};
    int64_t pullingHere = 0;
    for (int32_t k = 0; k < s.nz; ++k) {
        for (int32_t j = 0; j < s.ny; ++j) {
            for (int32_t i = 0; i < s.nx; ++i) {
                const int64_t c = s.CellIndex(i, j, k);
                if (s.cellType[c] != df::kFluidCell) {
                    continue;
                }
                float* const faces[6] = {&s.u[s.UIndex(i, j, k)], &s.u[s.UIndex(i + 1, j, k)],
                                         &s.v[s.VIndex(i, j, k)], &s.v[s.VIndex(i, j + 1, k)],
                                         &s.w[s.WIndex(i, j, k)], &s.w[s.WIndex(i, j, k + 1)]};
                const bool inside[6] = {i > 0,        i + 1 < s.nx, j > 0,
                                        j + 1 < s.ny, k > 0,        k + 1 < s.nz};
                const float divergence =
                    (*faces[1] - *faces[0]) + (*faces[3] - *faces[2]) + (*faces[5] - *faces[4]);
                const float outflow =
                    df::CrowdOutflow(df::BlockParticleCount(counts.data(), s.cellType.data(), s.nx,
                                                            s.ny, s.nz, i, j, k),
                                     s.dx, dt);
                const double left = double(divergence - outflow);
                figures.netVolume += left * double(s.dx) * double(s.dx) * double(dt);
                const float pressure = result.pressure[size_t(c)];
                const uint8_t released = result.released[size_t(c)];
                bool besideSolid = false;
                bool anyReleased = false;
                for (int32_t n = 0; n < 6; ++n) {
                    if (!inside[n] || s.cellType[c + neighbourOffset[n]] != df::kSolidCell) {
                        continue;
                    }
                    besideSolid = true;
                    const bool solidHigh = (n & 1) != 0;
                    const float solid = solids.Along(c + neighbourOffset[n], n / 2);
                    if ((released & df::ReleasedBit(n)) != 0) {
                        anyReleased = true;
                        figures.clampedFaces +=
                            df::LeavesSolid(*faces[n], solid, solidHigh) ? 0 : 1;
                    } else if (df::ReleasedFace(*faces[n], solid, pressure, solidHigh)) {
                        ++pullingHere;
                        const double pull = 2.0 * std::fabs(double(pressure));
                        figures.pullSum += pull;
                        figures.pullLargest = std::max(figures.pullLargest, pull);
                    }
                }
                Spread& spread = anyReleased   ? figures.releasedCells
                                 : besideSolid ? figures.heldCells
                                               : figures.otherCells;
                spread.Add(left * double(dt) / double(s.dx));
            }
        }
    }
    figures.pullingFaces += pullingHere;
    figures.pullingSolves += pullingHere > 0 ? 1 : 0;
}

// One frame of the CPU frame step's substeps for a scene without sources,
// forces, turbulence or whitewater, each solve looked at.
bool StepFrameLookingAtSolves(df::LiquidSolver& s, bool device, SolveFigures& figures) {
    const float frameDt = 1.0f / std::max(s.settings.frameRate, 1.0f);
    const int32_t substeps = std::max(s.settings.substeps, 1);
    const float dt = frameDt / float(substeps);
    SolveResult result;
    for (int32_t i = 0; i < substeps; ++i) {
        s.EmitSourceParticles({}, dt, float(i + 1) / float(substeps));
        s.MarkSolidCells({});
        s.ParticlesToGrid();
        s.AddGravity(dt);
        s.SolvePressure(dt);
        if (!ResultOfSolve(s, device, result)) {
            std::fprintf(stderr, "  the device's pressure could not be read back\n");
            return false;
        }
        LookAtSolve(s, dt, result, figures);
        s.GridToParticles(dt, substeps);
        s.AdvectParticles(dt);
    }
    return true;
}

void PrintSpread(const char* name, const Spread& spread) {
    std::printf("  %-28s %9lld cells  largest %.2e  rms %.2e\n", name,
                static_cast<long long>(spread.count), spread.largest, spread.RootMeanSquare());
}

bool RunScene(const Scene& scene, float cell, df::ThreadPool& pool, bool device) {
    // The device takes the solves only: its frame step is not used.
    auto solver = bench::MakeSolver(scene, cell, pool, device);
    if (!solver) {
        return false;
    }
    const double volume = double(solver->particles.size()) * std::pow(double(solver->dx), 3) / 8.0;
    SolveFigures figures;
    for (int32_t f = 0; f < bench::FramesOf(scene.seconds); ++f) {
        if (!StepFrameLookingAtSolves(*solver, device, figures)) {
            return false;
        }
    }
    const char* path = device ? "device solve" : "CPU solve";
    std::printf("%-8s %-13s %lld solves, particles' checksum %016llx\n", scene.name, path,
                static_cast<long long>(figures.solves),
                static_cast<unsigned long long>(bench::ParticleChecksum(*solver)));
    std::printf("  divergence left, of a cell's volume per substep:\n");
    PrintSpread("cells with a released face", figures.releasedCells);
    PrintSpread("other cells beside solids", figures.heldCells);
    PrintSpread("cells away from solids", figures.otherCells);
    std::printf("  net volume made by the solves %.1f cm^3 (%+.3f %% of the liquid's %.0f)\n",
                figures.netVolume, 100.0 * figures.netVolume / volume, volume);
    const double meanPull =
        figures.pullingFaces > 0 ? figures.pullSum / double(figures.pullingFaces) : 0.0;
    std::printf(
        "  held faces the pressure pulls on: %lld in %lld of %lld solves, withholding"
        " %.2f cm/s on the mean, %.2f at most\n",
        static_cast<long long>(figures.pullingFaces), static_cast<long long>(figures.pullingSolves),
        static_cast<long long>(figures.solves), meanPull, figures.pullLargest);
    std::printf("  released faces the gradient step holds: %lld\n",
                static_cast<long long>(figures.clampedFaces));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const bool device = bench::UseEmulatedDevice(argc, argv);
    bench::WallSceneOptions options;
    for (int a = 1; a < argc; ++a) {
        if (!bench::ReadWallSceneOption(argc, argv, a, options)) {
            std::fprintf(stderr,
                         "usage: wall_solves [--scene ceiling|patch|curtain|pool|runup|all]"
                         " [--threads N] [--cell CM] [--seconds S] [--emulated-cuda-devices]\n");
            return 2;
        }
    }
    df::ThreadPool pool(options.threads);
    bool ok = true;
    for (const Scene& scene : bench::ChosenScenes(options)) {
        ok = RunScene(scene, options.cell, pool, device) && ok;
        std::fflush(stdout);
    }
    return ok ? 0 : 1;
}
