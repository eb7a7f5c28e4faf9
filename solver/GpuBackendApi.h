#pragma once

// What the solver and the mesher call of the GPU backend. The solver only
// declares these operations; the GPU library implements them and installs
// its table at start-up (InstallGpuOperations), so the solver never links
// the GPU code. Without an installed table there is no device: every
// operation answers false (or does nothing) and the caller takes its CPU
// path, as after any device failure.

#include <cstdint>
#include <functional>
#include <vector>

#include "solver/SolidCellVelocity.h"
#include "solver/SolverRecords.h"
#include "solver/SolverSettings.h"
#include "solver/StepParams.h"
#include "solver/Vec3.h"

struct CUstream_st;

namespace df {

struct GpuBackend;
struct OceanCoupling;

// Timing of one GPU frame step, in milliseconds, plus pressure tile counts.
struct GpuStepStats {
    double setupMs = 0.0;
    double particleToGridMs = 0.0;
    double pressureMs = 0.0;
    double advectionMs = 0.0;
    double emissionMs = 0.0;
    double whitewaterMs = 0.0;
    double downloadMs = 0.0;
    uint32_t activeTiles = 0;
    int32_t totalTiles = 0;
    uint64_t listCapacity = 0;
    // The particle cap cut the frame's emission, or the liquid an ocean
    // scroll fills into the cells it exposes.
    bool emissionCapped = false;
    bool fillCapped = false;
};

// Called once per substep with (substep index, candidates to fill, per-cell
// limit preset to 4); may be empty.
using EmissionCallback =
    std::function<void(int32_t substep, std::vector<Particle>& candidates, int32_t& perCellLimit)>;

bool IsCudaDeviceAvailable();

// The device's free and total memory in bytes; false without a device.
bool GpuDeviceMemory(uint64_t& freeBytes, uint64_t& totalBytes);

// Device bytes a backend over an nx x ny x nz grid takes for frames of
// `particles` particles with these settings: its fixed arrays, the arrays
// its stages grow (the particles at their growth, the emission's staging),
// the whitewater when on, and with export the mesher's arrays. 0 without an
// installed backend.
uint64_t EstimateGpuBackendBytes(int32_t nx, int32_t ny, int32_t nz, uint64_t particles,
                                 const SolverSettings& settings, bool withExport);

// holder points at the solver's backend slot; *holder is null without a backend.
bool CreateGpuBackend(GpuBackend** holder, int32_t nx, int32_t ny, int32_t nz, float dx,
                      Vec3 origin);
void DestroyGpuBackend(GpuBackend** holder);

bool GpuStepFrame(GpuBackend** holder, const StepParams& params, std::vector<Particle>& particles,
                  std::vector<WhitewaterParticle>& whitewater,
                  const std::vector<ColliderTri>& colliders,
                  const std::vector<PathFollowDesc>& pathDescs,
                  const std::vector<PathFollowSeg>& pathSegs, std::vector<float>& u,
                  std::vector<float>& v, std::vector<float>& w, std::vector<uint8_t>& cellType,
                  std::vector<float>& colliderDistance, const EmissionCallback& emit,
                  GpuStepStats* stats);

// The CPU solve's sweeps and gradient step on the device: `releasedFaces`
// holds each fluid cell's faces toward solids that the solve releases
// (SolidFaces.h); `solids` how fast the solid cells move (none: all stand
// still). The device's collider velocities serve the solve, so the next
// frame step finds its colliders anew.
bool GpuSolvePressure(GpuBackend** holder, int32_t iterations, std::vector<float>& u,
                      std::vector<float>& v, std::vector<float>& w,
                      const std::vector<float>& divergence, const std::vector<uint8_t>& cellType,
                      const std::vector<uint8_t>& releasedFaces, const SolidCellVelocities& solids);

bool GpuBuildSurfaceMesh(GpuBackend** holder, const std::vector<Particle>& particles,
                         float kernelRadius, float particleRadius, std::vector<Vec3>& vertices,
                         std::vector<Vec3>& normals, std::vector<Vec3>& vertexVelocities,
                         std::vector<uint32_t>& indices, float stillLeveling,
                         float filmThicknessBias, float borderSmooth, int32_t smoothingRounds,
                         const OceanCoupling* ocean);

bool GpuBuildLevelSet(GpuBackend** holder, const std::vector<Vec3>& points, float kernelRadius,
                      float particleRadius, std::vector<float>& phi,
                      std::vector<uint8_t>& rowFlags);

bool GpuRebuildGrid(GpuBackend** holder, const StepParams& params,
                    const std::vector<Particle>& particles,
                    const std::vector<ColliderTri>& colliders, bool resetColliders);

// Queues the tuning upload table into c_tune of every module that receives
// it, on the stream; results are left to the device work's own checks.
void UploadGpuTuning(CUstream_st* stream);

// The backend's implementation of each operation above, one entry each.
struct GpuOperations {
    decltype(&IsCudaDeviceAvailable) isDeviceAvailable = nullptr;
    decltype(&GpuDeviceMemory) deviceMemory = nullptr;
    decltype(&EstimateGpuBackendBytes) estimateBackendBytes = nullptr;
    decltype(&CreateGpuBackend) createBackend = nullptr;
    decltype(&DestroyGpuBackend) destroyBackend = nullptr;
    decltype(&GpuStepFrame) stepFrame = nullptr;
    decltype(&GpuSolvePressure) solvePressure = nullptr;
    decltype(&GpuBuildSurfaceMesh) buildSurfaceMesh = nullptr;
    decltype(&GpuBuildLevelSet) buildLevelSet = nullptr;
    decltype(&GpuRebuildGrid) rebuildGrid = nullptr;
    decltype(&UploadGpuTuning) uploadTuning = nullptr;
};

// Makes `operations` (kept, not copied; null for none) the process's GPU
// backend. Install it once, before the first solver is initialised, and
// never swap it while a backend exists: a backend is released by the table
// that created it.
void InstallGpuOperations(const GpuOperations* operations);
const GpuOperations* InstalledGpuOperations();

}  // namespace df
