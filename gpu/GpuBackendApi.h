#pragma once

// What the solver and the mesher call of the GPU backend. Every operation
// answers false when the holder is empty or the device fails, and the caller
// then takes its CPU path.

#include <cstdint>
#include <functional>
#include <vector>

#include "solver/SolverRecords.h"
#include "solver/StepParams.h"
#include "solver/Vec3.h"

struct CUstream_st;

namespace df {

struct GpuBackend;
struct MeshOceanParams;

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
};

// Called once per substep with (substep index, candidates to fill, per-cell
// limit preset to 4); may be empty.
using EmissionCallback =
    std::function<void(int32_t substep, std::vector<Particle>& candidates, int32_t& perCellLimit)>;

bool IsCudaDeviceAvailable();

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

bool GpuSolvePressure(GpuBackend** holder, int32_t iterations, std::vector<float>& u,
                      std::vector<float>& v, std::vector<float>& w,
                      const std::vector<float>& divergence, const std::vector<uint8_t>& cellType);

bool GpuBuildSurfaceMesh(GpuBackend** holder, const std::vector<Particle>& particles,
                         float kernelRadius, float particleRadius, std::vector<Vec3>& vertices,
                         std::vector<Vec3>& normals, std::vector<Vec3>& vertexVelocities,
                         std::vector<uint32_t>& indices, float stillLeveling,
                         float filmThicknessBias, float borderSmooth, int32_t smoothingRounds,
                         const MeshOceanParams* ocean);

bool GpuBuildLevelSet(GpuBackend** holder, const std::vector<Vec3>& points, float kernelRadius,
                      float particleRadius, std::vector<float>& phi,
                      std::vector<uint8_t>& rowFlags);

bool GpuRebuildGrid(GpuBackend** holder, const StepParams& params,
                    const std::vector<Particle>& particles,
                    const std::vector<ColliderTri>& colliders, bool resetColliders);

// Each queues a copy of the 132-byte tuning upload table into its module's
// c_tune on the stream and returns the CUDA error code (0 on success).
int UploadCollidersTuning(CUstream_st* stream);
int UploadTransferTuning(CUstream_st* stream);
int UploadPressureTuning(CUstream_st* stream);
int UploadWhitewaterTuning(CUstream_st* stream);
int UploadMeshTuning(CUstream_st* stream);
int UploadBackendTuning(CUstream_st* stream);

}  // namespace df
