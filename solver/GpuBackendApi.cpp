// The GPU operations as the solver calls them: each forwards to the installed
// backend table, and answers "no device" when none is installed.

#include "solver/GpuBackendApi.h"

#include <atomic>

namespace df {

namespace {

// Keeps one process-wide pointer to a table of device functions, so callers need no direct link to
// the code behind it. InstallGpuOperations sets the pointer, and each wrapper reads it again
// through Installed on every call, checks the entry it needs and passes its arguments on
// unchanged. Until a table is installed, the wrappers return false, zero or nothing and leave
// their arguments as they were.
std::atomic<const GpuOperations*> gInstalled{nullptr};

// Picks one function pointer out of the table by its member. An absent table and an empty entry
// both come back as null, so callers need a single check.
template <auto GpuOperations::*Entry>
auto Installed() {
    // Acquire pairs with the release in InstallGpuOperations, so a thread that sees the pointer
    // also sees the table contents written before it was stored.
    const GpuOperations* table = gInstalled.load(std::memory_order_acquire);
    return table != nullptr ? table->*Entry : nullptr;
}

}  // namespace

// Stores only the pointer, so the table must stay alive for as long as it is installed. Passing
// null takes the backend away again.
void InstallGpuOperations(const GpuOperations* operations) {
    gInstalled.store(operations, std::memory_order_release);
}

const GpuOperations* InstalledGpuOperations() {
    return gInstalled.load(std::memory_order_acquire);
}

// False covers both a missing backend and a backend that reports no usable device.
bool IsCudaDeviceAvailable() {
    const auto entry = Installed<&GpuOperations::isDeviceAvailable>();
    return entry != nullptr && entry();
}

// The two outputs are written only by the backend, so they mean nothing to the caller when no
// entry exists.
bool GpuDeviceMemory(uint64_t& freeBytes, uint64_t& totalBytes) {
    const auto entry = Installed<&GpuOperations::deviceMemory>();
    return entry != nullptr && entry(freeBytes, totalBytes);
}

uint64_t EstimateGpuBackendBytes(int32_t nx, int32_t ny, int32_t nz, uint64_t particles,
                                 const SolverSettings& settings, bool withExport) {
    const auto entry = Installed<&GpuOperations::estimateBackendBytes>();
    // Zero here stands for no estimate, not for a backend that needs no memory.
    return entry != nullptr ? entry(nx, ny, nz, particles, settings, withExport) : 0;
}

// The holder is passed by address so that the backend can fill it in. With no entry it keeps its
// old value.
bool CreateGpuBackend(GpuBackend** holder, int32_t nx, int32_t ny, int32_t nz, float dx,
                      Vec3 origin) {
    const auto entry = Installed<&GpuOperations::createBackend>();
    return entry != nullptr && entry(holder, nx, ny, nz, dx, origin);
}

void DestroyGpuBackend(GpuBackend** holder) {
    // Without a table this does nothing and leaves the holder as it is, so backends have to be
    // destroyed while their table is still installed.
    if (const auto entry = Installed<&GpuOperations::destroyBackend>()) {
        entry(holder);
    }
}

bool GpuStepFrame(GpuBackend** holder, const StepParams& params, std::vector<Particle>& particles,
                  std::vector<WhitewaterParticle>& whitewater,
                  const std::vector<ColliderTri>& colliders,
                  const std::vector<PathFollowDesc>& pathDescs,
                  const std::vector<PathFollowSeg>& pathSegs, std::vector<float>& u,
                  std::vector<float>& v, std::vector<float>& w, std::vector<uint8_t>& cellType,
                  std::vector<float>& colliderDistance, const EmissionCallback& emit,
                  GpuStepStats* stats) {
    const auto entry = Installed<&GpuOperations::stepFrame>();
    // The short circuit means that a missing entry changes none of the particle, grid or
    // statistics arguments, and the caller still holds its state from before the step.
    return entry != nullptr && entry(holder, params, particles, whitewater, colliders, pathDescs,
                                     pathSegs, u, v, w, cellType, colliderDistance, emit, stats);
}

bool GpuSolvePressure(GpuBackend** holder, int32_t iterations, std::vector<float>& u,
                      std::vector<float>& v, std::vector<float>& w,
                      const std::vector<float>& divergence, const std::vector<uint8_t>& cellType,
                      const std::vector<uint8_t>& releasedFaces,
                      const SolidCellVelocities& solids) {
    const auto entry = Installed<&GpuOperations::solvePressure>();
    // The velocity arrays are passed by reference for the backend to change; the divergence, cell
    // types, released faces and solids are read only.
    return entry != nullptr &&
           entry(holder, iterations, u, v, w, divergence, cellType, releasedFaces, solids);
}

bool GpuBuildSurfaceMesh(GpuBackend** holder, const std::vector<Particle>& particles,
                         float kernelRadius, float particleRadius, std::vector<Vec3>& vertices,
                         std::vector<Vec3>& normals, std::vector<Vec3>& vertexVelocities,
                         std::vector<uint32_t>& indices, float stillLeveling,
                         float filmThicknessBias, float borderSmooth, int32_t smoothingRounds,
                         const OceanCoupling* ocean) {
    const auto entry = Installed<&GpuOperations::buildSurfaceMesh>();
    // With no entry the mesh vectors are not cleared, so their contents should be used only after
    // a true result.
    return entry != nullptr && entry(holder, particles, kernelRadius, particleRadius, vertices,
                                     normals, vertexVelocities, indices, stillLeveling,
                                     filmThicknessBias, borderSmooth, smoothingRounds, ocean);
}

bool GpuBuildLevelSet(GpuBackend** holder, const std::vector<Vec3>& points, float kernelRadius,
                      float particleRadius, std::vector<float>& phi,
                      std::vector<uint8_t>& rowFlags) {
    const auto entry = Installed<&GpuOperations::buildLevelSet>();
    // As with the mesh, phi and rowFlags hold new results only if this returns true.
    return entry != nullptr && entry(holder, points, kernelRadius, particleRadius, phi, rowFlags);
}

bool GpuRebuildGrid(GpuBackend** holder, const StepParams& params,
                    const std::vector<Particle>& particles,
                    const std::vector<ColliderTri>& colliders, bool resetColliders) {
    const auto entry = Installed<&GpuOperations::rebuildGrid>();
    return entry != nullptr && entry(holder, params, particles, colliders, resetColliders);
}

void UploadGpuTuning(CUstream_st* stream) {
    // There is no result to return, so a caller cannot tell from this call whether an upload took
    // place.
    if (const auto entry = Installed<&GpuOperations::uploadTuning>()) {
        entry(stream);
    }
}

}  // namespace df
