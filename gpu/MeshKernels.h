#pragma once

// The launchers of the Mesh module: the level set on the nodes (clear,
// splat, phi from the weights, film target, domain closing), its smoothing
// and stabilisation, and the indexed marching cubes with the wall pull.
// Each queues its kernels on the given stream (the backend's unless named)
// and answers whether the launches were accepted; results are read after a
// synchronisation.

#include <cstdint>

#include "gpu/GpuBackend.h"
#include "platform/cuda/CudaCompat.h"

namespace df {

// Zeroes the four splat sums, the row flags, the node mask (when given) and
// the two mesh counters.
bool QueueClearMeshSplat(GpuBackend& b, uint8_t* nodeMask);

// Splats `count` points of 12 bytes, without colliders or node mask.
bool QueueSplatPoints(GpuBackend& b, const float3* points, int32_t count, float splatRadius,
                      cudaStream_t stream);

// Splats the backend's first `count` particles. With `colliders`, a node that
// a collider triangle hides from a particle gets no weight and, when a mask
// is given, its mask byte set; a positive pass-through distance lets a node
// just behind a wall entered from its front stay visible.
bool QueueSplatParticles(GpuBackend& b, int32_t count, float splatRadius, bool colliders,
                         float passThrough, uint8_t* nodeMask);

struct PhiFromWeights {
    float particleRadius = 0.0f;
    float speedScale = 1.0f;
    float filmBias = 0.0f;
    float borderSmoothing = 0.0f;
    bool colliders = false;
    bool withVelocities = false;  // read u and v of the backend
    uint8_t* nodeMask = nullptr;
};
bool QueuePhiFromWeights(GpuBackend& b, const PhiFromWeights& params, cudaStream_t stream);

// Marks the viscous film target into splatX (before the smoothing, which
// overwrites splatW) and later lowers phi to it.
bool QueueMarkFilmTarget(GpuBackend& b);
bool QueueApplyFilmTarget(GpuBackend& b);

// phi >= 0.05 dx on every side of the node grid.
bool QueueCloseDomainBoundary(GpuBackend& b);

// How many levelling iterations run, and how strongly.
struct Leveling {
    int32_t iterations = 2;
    float strength = 0.0f;
};
// h = clamp(still leveling, 0, 5) for ordinary liquids (no viscous rounds), else 0.
Leveling LevelingFor(float stillLeveling, int32_t viscousRounds);

struct SmoothingStage {
    int32_t viscousRounds = 0;
    float stillLeveling = 0.0f;
    float borderSmoothing = 0.0f;
    const uint8_t* nodeMask = nullptr;
};
// Wall passes, band passes, levelling and border passes over phi with splatW
// as the ping-pong buffer; afterwards b.phi holds the result (the two
// pointers are exchanged when the last pass wrote the other buffer).
bool QueueSmoothingStage(GpuBackend& b, const SmoothingStage& stage);

// Blends slow liquid with the previous frame's phi when enabled; always
// leaves phiPrev holding this frame's phi.
bool QueueStabilizePhi(GpuBackend& b, bool enabled, const uint8_t* nodeMask);

// One vertex per crossed edge (counter 0), then the triangles (counter 1).
bool QueueMeshExtraction(GpuBackend& b, bool colliders, const uint8_t* nodeMask);

// Pulls the first `vertexCount` vertices onto nearby collider triangles.
bool QueueWallConform(GpuBackend& b, int32_t vertexCount, bool viscousFilm);

// Imposes solids and closed walls on the faces after a grid rebuild.
bool QueueEnforceSolidFaces(GpuBackend& b, bool closedX, bool closedY, bool closedBottom,
                            bool closedTop);

// The marching-cubes tables of the module, read back for checks.
struct MarchingCubesTables {
    uint32_t edgeTable[256];
    int32_t triangleTable[256][16];
    int32_t edgeToVertices[12][2];
};
int ReadMarchingCubesTables(MarchingCubesTables& out);

}  // namespace df
