#pragma once

// The GPU state of one liquid solver: every device array of its grid,
// particles, whitewater, colliders and mesher, its one non-blocking stream,
// its timing events and its pinned staging. A plain record, created by
// CreateGpuBackend and freed as a whole by ReleaseGpuBackend; its grid never
// changes (a new grid needs a new backend). Device arrays marked "fixed" are
// allocated at creation; the others are allocated by their first user and
// grown on demand (gpu/DeviceArrays.h), and never shrink.

#include <cstdint>
#include <vector>

#include "platform/cuda/CudaCompat.h"
#include "solver/GpuBackendApi.h"
#include "solver/SolverRecords.h"
#include "solver/Vec3.h"

namespace df {

// Timing events cover the first 32 substeps of a frame, five per substep.
inline constexpr int kTimedSubsteps = 32;
inline constexpr int kEventsPerSubstep = 5;

// The device whitewater list is allocated once at this size and never grows.
inline constexpr uint64_t kDeviceWhitewaterCapacity = 254096;

// Level-set points and particle positions are uploaded bit for bit as float3.
static_assert(sizeof(Vec3) == sizeof(float3));

struct GpuBackend {
    // Grid (fixed).
    int32_t nx = 0;
    int32_t ny = 0;
    int32_t nz = 0;
    float dx = 1.5f;
    Vec3 origin;
    uint64_t cellCount = 0;
    uint64_t nodeCount = 0;
    uint64_t uCount = 0;
    uint64_t vCount = 0;
    uint64_t wCount = 0;
    uint64_t rowCount = 0;

    // MAC faces (fixed): velocities, ocean-scroll scratch, FLIP base, weights.
    float* u = nullptr;
    float* v = nullptr;
    float* w = nullptr;
    float* uShift = nullptr;
    float* vShift = nullptr;
    float* wShift = nullptr;
    float* uPrev = nullptr;
    float* vPrev = nullptr;
    float* wPrev = nullptr;
    float* uWeight = nullptr;
    float* vWeight = nullptr;
    float* wWeight = nullptr;

    // Cells (fixed). The pressure is the warm start from substep to substep;
    // after a failed frame it may hold what its sweeps made of arrays a
    // refused launch never wrote, and the next frame starts it from zero.
    float* pressure = nullptr;
    uint8_t pressureStale = 0;
    float* divergence = nullptr;
    uint8_t* cellType = nullptr;
    uint8_t* colliderCellType = nullptr;
    uint8_t* solidBacking = nullptr;
    uint8_t* surfaceCell = nullptr;
    // Each fluid cell's faces toward solids that the pressure solve releases,
    // with its marks (SolidFaces.h; the checks during the sweeps change
    // them), and the faces changed by the check after the solve's last sweeps
    // and by each extra block's (kReleaseCheckCounts, fixed).
    uint8_t* releasedFaces = nullptr;
    int32_t* releaseChanges = nullptr;
    float* airDist = nullptr;
    float* turbDepth = nullptr;     // lazy, once
    float* turbDepthTmp = nullptr;  // lazy, once
    uint32_t* cellOcc = nullptr;
    float* colliderDist = nullptr;
    uint64_t* nearestTriKey = nullptr;
    Vec3* colliderVel = nullptr;

    // Mesher level set and splat accumulators on the nodes (fixed).
    float* phi = nullptr;
    float* phiPrev = nullptr;
    uint8_t phiPrevValid = 0;
    float* splatW = nullptr;
    float* splatX = nullptr;
    float* splatY = nullptr;
    float* splatZ = nullptr;
    uint8_t* rowFlags = nullptr;
    uint8_t* nodeMask = nullptr;
    float3* levelSetPoints = nullptr;
    uint64_t levelSetCapacity = 0;

    // Particles (lazy) and the one stream.
    Particle* particles = nullptr;
    uint64_t particleCapacity = 0;
    uint8_t* sleepCounters = nullptr;
    uint64_t sleepCapacity = 0;
    uint64_t particleCount = 0;
    cudaStream_t stream = nullptr;

    // Colliders: triangles (lazy) and the cell-to-triangle lists.
    ColliderTri* colliderTris = nullptr;
    uint64_t colliderTriCapacity = 0;
    uint32_t* cellTriCount = nullptr;  // fixed, cells + 1
    uint32_t* cellTriStart = nullptr;  // fixed, cells + 1
    uint32_t* rowTriTotal = nullptr;   // fixed, rows
    uint32_t* cellTris = nullptr;
    uint64_t cellTrisCapacity = 0;
    uint8_t collidersPresent = 0;
    int32_t colliderTriCount = 0;

    // Path following, pins and viscosity (lazy).
    PathFollowDesc* pathDescs = nullptr;
    uint64_t pathDescCapacity = 0;
    PathFollowSeg* pathSegs = nullptr;
    uint64_t pathSegCapacity = 0;
    uint8_t* pinFlags = nullptr;
    Vec3* pinVel = nullptr;
    PinVolume* pinVolumes = nullptr;
    uint64_t pinVolumeCapacity = 0;
    float* viscU0 = nullptr;
    float* viscV0 = nullptr;
    float* viscW0 = nullptr;

    // External force grids (lazy, exact).
    Vec3* forcePrev = nullptr;
    Vec3* forceCur = nullptr;
    uint64_t forceCapacity = 0;

    // Mesher output.
    Vec3* meshPositions = nullptr;
    Vec3* meshNormals = nullptr;
    Vec3* meshVelocities = nullptr;
    uint32_t* meshIndices = nullptr;
    int32_t* meshCounters = nullptr;  // vertex and index counters
    int32_t meshCapacity = 0;
    int32_t* edgeIndex = nullptr;
    uint64_t edgeIndexCapacity = 0;

    // Collider voxeliser change key.
    uint64_t colliderHash = 0;
    uint8_t colliderHashValid = 0;

    // Surface tension, emission, colour mixing, compaction (lazy).
    int32_t* cellHead = nullptr;
    int32_t* particleNext = nullptr;
    uint64_t particleNextCapacity = 0;
    Vec3* tensionVel = nullptr;
    Particle* emitStaging = nullptr;
    uint64_t emitStagingCapacity = 0;
    float4* mixGrid = nullptr;
    uint64_t mixGridCapacity = 0;
    int32_t* appendCounter = nullptr;
    Particle* compactParticles = nullptr;
    uint64_t compactParticleCapacity = 0;
    uint8_t* compactSleep = nullptr;
    uint64_t compactSleepCapacity = 0;
    uint32_t* blockOffsets = nullptr;
    uint64_t blockOffsetCapacity = 0;
    int32_t* deadCounter = nullptr;

    // Pressure tiles (lazy).
    uint32_t* activeTileList = nullptr;
    uint64_t activeTileListCapacity = 0;
    int32_t* activeTileCounter = nullptr;
    int32_t* tileCountHost = nullptr;  // pinned, 16 bytes

    // Pinned staging of the mesher's downloads.
    void* meshStaging = nullptr;
    uint64_t meshStagingSize = 0;

    // Timing: all 160 events exist when timingEnabled is set.
    cudaEvent_t events[kTimedSubsteps][kEventsPerSubstep] = {};
    uint8_t timingEnabled = 0;

    // Whitewater (lazy, fixed size).
    WhitewaterParticle* whitewater = nullptr;
    uint64_t whitewaterCapacity = 0;
    WhitewaterParticle* compactWhitewater = nullptr;
    uint64_t compactWhitewaterCapacity = 0;
    uint64_t whitewaterCount = 0;
    int32_t* wwDeadCounter = nullptr;
    int32_t* wwEmitCounter = nullptr;

    // Host scratch of the frame step's downloads: swapped into the solver's
    // lists only once the whole frame has succeeded.
    std::vector<Particle> particleDownload;
    std::vector<WhitewaterParticle> whitewaterDownload;

    // Half-resolution pressure level (lazy, exact).
    float* coarseCorrection = nullptr;
    float* coarseRhs = nullptr;
    uint8_t* coarseType = nullptr;
    uint64_t coarseCapacity = 0;
};

// Makes this library the process's GPU backend: the solver's GPU operations
// (solver/GpuBackendApi.h) then run here. Call it once at start-up.
void InstallGpuBackend();

// This library's implementation of each operation of solver/GpuBackendApi.h,
// under the same names; the solver reaches them through the installed table.
namespace gpu {
decltype(df::IsCudaDeviceAvailable) IsCudaDeviceAvailable;
decltype(df::GpuDeviceMemory) GpuDeviceMemory;
decltype(df::EstimateGpuBackendBytes) EstimateGpuBackendBytes;
decltype(df::CreateGpuBackend) CreateGpuBackend;
decltype(df::DestroyGpuBackend) DestroyGpuBackend;
decltype(df::GpuStepFrame) GpuStepFrame;
decltype(df::GpuSolvePressure) GpuSolvePressure;
decltype(df::GpuBuildSurfaceMesh) GpuBuildSurfaceMesh;
decltype(df::GpuBuildLevelSet) GpuBuildLevelSet;
decltype(df::GpuRebuildGrid) GpuRebuildGrid;
decltype(df::UploadGpuTuning) UploadGpuTuning;
}  // namespace gpu

// Frees everything of the backend in the holder and empties it; nothing
// when it is already empty.
void ReleaseGpuBackend(GpuBackend** holder);

// Makes sleepCounters hold at least `capacity` bytes: a new array is zeroed
// on the backend's stream and, with `keep`, receives the first
// `particleCount` counters of the old one. False (old array untouched) when
// an allocation, fill or copy fails.
bool EnsureSleepCounterCapacity(GpuBackend& backend, uint64_t capacity, bool keep,
                                uint64_t particleCount);

}  // namespace df
