// The liquid surface built entirely on the device: the particle level set,
// its smoothing, history blend and closing, the indexed marching cubes and
// the pull onto colliders, downloaded into the frame's mesh arrays. Any
// failure leaves the four outputs empty and answers false, so the caller
// meshes the frame on the CPU path.

#include <algorithm>
#include <limits>

#include "gpu/DeviceArrays.h"
#include "gpu/GpuBackend.h"
#include "gpu/LevelSetArithmetic.h"
#include "gpu/MeshBuffers.h"
#include "gpu/MeshKernels.h"
#include "gpu/MeshOceanStage.h"
#include "gpu/Transfer.h"
#include "solver/OceanCoupling.h"
#include "solver/TuningTable.h"

namespace df::gpu {

namespace {

bool OceanCoupled(const OceanCoupling* ocean) {
    return ocean != nullptr && ocean->Usable();
}

// Makes the device particle array hold the host list: nothing when it
// already does (the frame step or the grid rebuild left it there), only the
// appended ones when the list grew within the capacity, else all of them.
bool UploadParticles(GpuBackend& b, const std::vector<Particle>& particles) {
    const uint64_t count = particles.size();
    if (b.particles != nullptr && b.particleCount == count) {
        return true;
    }
    uint64_t first = 0;
    if (b.particles != nullptr && b.particleCount < count && count <= b.particleCapacity) {
        first = b.particleCount;
    } else if (b.particles == nullptr || count > b.particleCapacity) {
        FreeDeviceArray(b.particles);
        b.particleCapacity = 0;
        if (!AllocateDeviceArray(b.particles, 2 * count)) {
            b.particleCount = 0;
            return false;
        }
        b.particleCapacity = 2 * count;
    }
    // Until the copy succeeded the device holds none of this list.
    b.particleCount = 0;
    if (cudaMemcpyAsync(b.particles + first, particles.data() + first,
                        (count - first) * sizeof(Particle), cudaMemcpyHostToDevice,
                        b.stream) != cudaSuccess) {
        return false;
    }
    b.particleCount = count;
    return true;
}

bool EnsureEdgeIndex(GpuBackend& b) {
    const uint64_t needed = 3 * b.nodeCount;
    if (b.edgeIndex != nullptr && b.edgeIndexCapacity >= needed) {
        return true;
    }
    FreeDeviceArray(b.edgeIndex);
    b.edgeIndexCapacity = 0;
    if (!AllocateDeviceArray(b.edgeIndex, needed)) {
        return false;
    }
    b.edgeIndexCapacity = needed;
    return true;
}

// The vertex and index counters after an extraction.
bool ReadCounters(GpuBackend& b, int32_t counts[2]) {
    return cudaMemcpyAsync(counts, b.meshCounters, 2 * sizeof(int32_t), cudaMemcpyDeviceToHost,
                           b.stream) == cudaSuccess &&
           cudaStreamSynchronize(b.stream) == cudaSuccess;
}

struct MeshInputs {
    float splatRadius = 0.0f;
    float particleRadius = 0.0f;
    float stillLeveling = 0.0f;
    float filmBias = 0.0f;
    float borderSmoothing = 0.0f;
    int32_t viscousRounds = 0;
    const OceanCoupling* ocean = nullptr;
};

// The level set of the particles, smoothed, blended with the last frame's
// and closed (or joined to the ocean), in b.phi.
bool QueueLevelSet(GpuBackend& b, const MeshInputs& in, int32_t count, float filmMinimum) {
    const bool collidersByte = b.collidersPresent != 0;
    const bool colliders = collidersByte && b.colliderTriCount > 0;
    uint8_t* mask = collidersByte ? b.nodeMask : nullptr;
    const int32_t rounds = in.viscousRounds;
    const float dx = b.dx;
    PhiFromWeights phi;
    phi.particleRadius = in.particleRadius + 0.08f * dx;
    phi.speedScale = 1.0f / (6.0f * dx);
    phi.filmBias = ClampRange(in.filmBias, 0.0f, 1.0f);
    phi.borderSmoothing = ClampRange(in.borderSmoothing, 0.0f, 1.0f);
    phi.colliders = collidersByte;
    phi.withVelocities = true;
    phi.nodeMask = mask;
    if (!QueueClearMeshSplat(b, mask) ||
        !QueueSplatParticles(b, count, in.splatRadius, colliders, rounds > 0 ? 0.75f * dx : 0.0f,
                             mask) ||
        !QueuePhiFromWeights(b, phi, b.stream)) {
        return false;
    }
    const bool film = rounds > 0 && collidersByte && filmMinimum > 0.0f;
    if (film && !QueueMarkFilmTarget(b)) {
        return false;
    }
    SmoothingStage smoothing;
    smoothing.viscousRounds = rounds;
    smoothing.stillLeveling = in.stillLeveling;
    smoothing.borderSmoothing = in.borderSmoothing;
    smoothing.nodeMask = mask;
    if (!QueueSmoothingStage(b, smoothing) || (film && !QueueApplyFilmTarget(b))) {
        return false;
    }
    const bool coupled = OceanCoupled(in.ocean);
    const bool blend = b.phiPrevValid != 0 && rounds <= 0 && !coupled;
    if (!QueueStabilizePhi(b, blend, mask)) {
        return false;
    }
    b.phiPrevValid = 1;
    return coupled ? QueueOceanPhiBoundaries(b, *in.ocean, mask) : QueueCloseDomainBoundary(b);
}

bool BuildMesh(GpuBackend** holder, const std::vector<Particle>& particles, const MeshInputs& in,
               std::vector<Vec3>& vertices, std::vector<Vec3>& normals,
               std::vector<Vec3>& velocities, std::vector<uint32_t>& indices) {
    GpuBackend& b = **holder;
    // No particles on the device: no frame step ran there for them, so the
    // device grid is not theirs either. The speed factors and the vertex
    // velocities then come from a transfer of these particles.
    const bool gridStale = b.particleCount == 0;
    if (particles.size() > uint64_t(std::numeric_limits<int32_t>::max()) ||
        !UploadParticles(b, particles) || (gridStale && !GpuParticlesToGrid(b, nullptr))) {
        return false;
    }
    const int32_t target = int32_t(std::min<uint64_t>(3 * b.cellCount, kMeshCapacityTarget));
    if (b.meshCapacity < target && !GpuAllocMeshBuffers(holder, target)) {
        return false;
    }
    const float filmMinimum = TuningTable::Loaded().values[kViscFilmMin];
    const bool collidersByte = b.collidersPresent != 0;
    const bool colliders = collidersByte && b.colliderTriCount > 0;
    const uint8_t* mask = collidersByte ? b.nodeMask : nullptr;
    int32_t counts[2] = {0, 0};
    if (!QueueLevelSet(b, in, int32_t(particles.size()), filmMinimum) || !EnsureEdgeIndex(b) ||
        !QueueMeshExtraction(b, colliders, mask) || !ReadCounters(b, counts)) {
        return false;
    }
    // One regrow when the mesh did not fit. A failed reallocation fails the
    // call: an empty mesh would be cached as if the liquid had gone.
    const int32_t largest = std::max(counts[0], counts[1]);
    if (largest > b.meshCapacity && b.meshCapacity < kMeshCapacityLimit) {
        const int32_t grown =
            int32_t(std::min<int64_t>(int64_t(largest) + largest / 2, kMeshCapacityLimit));
        if (grown > b.meshCapacity) {
            if (!GpuAllocMeshBuffers(holder, grown) ||
                cudaMemsetAsync(b.meshCounters, 0, 2 * sizeof(int32_t), b.stream) != cudaSuccess ||
                !QueueMeshExtraction(b, colliders, mask) || !ReadCounters(b, counts)) {
                return false;
            }
        }
    }
    const int32_t vertexCount = std::clamp(counts[0], 0, b.meshCapacity);
    // Whole triangles only: a slot past the capacity was never written.
    const int32_t indexCount = std::clamp(counts[1], 0, b.meshCapacity) / 3 * 3;
    if (vertexCount < 1 || indexCount < 1) {
        return true;
    }
    const bool viscousFilm = in.viscousRounds > 0 && filmMinimum > 0.0f;
    if ((colliders && !QueueWallConform(b, vertexCount, viscousFilm)) ||
        (OceanCoupled(in.ocean) && !QueueOceanSkirtBlend(b, *in.ocean, vertexCount))) {
        return false;
    }
    vertices.resize(size_t(vertexCount));
    normals.resize(size_t(vertexCount));
    velocities.resize(size_t(vertexCount));
    indices.resize(size_t(indexCount));
    return DownloadMesh(b, uint32_t(vertexCount), uint32_t(indexCount), vertices, normals,
                        velocities, indices);
}

}  // namespace

bool GpuBuildSurfaceMesh(GpuBackend** holder, const std::vector<Particle>& particles,
                         float kernelRadius, float particleRadius, std::vector<Vec3>& vertices,
                         std::vector<Vec3>& normals, std::vector<Vec3>& vertexVelocities,
                         std::vector<uint32_t>& indices, float stillLeveling,
                         float filmThicknessBias, float borderSmooth, int32_t smoothingRounds,
                         const OceanCoupling* ocean) {
    if (holder == nullptr || *holder == nullptr) {
        return false;
    }
    TuningTable::UploadAll((*holder)->stream);
    // Launch checks read the last error: start without one left by an
    // earlier failure (a refused allocation leaves one too) or by the tuning
    // upload, whose result does not matter.
    cudaGetLastError();
    vertices.clear();
    normals.clear();
    vertexVelocities.clear();
    indices.clear();
    if (particles.empty()) {
        return true;
    }
    MeshInputs in;
    in.splatRadius = kernelRadius;
    in.particleRadius = particleRadius;
    in.stillLeveling = stillLeveling;
    in.filmBias = filmThicknessBias;
    in.borderSmoothing = borderSmooth;
    in.viscousRounds = smoothingRounds;
    in.ocean = ocean;
    if (BuildMesh(holder, particles, in, vertices, normals, vertexVelocities, indices)) {
        return true;
    }
    vertices.clear();
    normals.clear();
    vertexVelocities.clear();
    indices.clear();
    return false;
}

}  // namespace df::gpu
