// Creation and release of the GPU backend, and the device probe.

#include "gpu/GpuBackend.h"

#include <algorithm>
#include <new>

#include "gpu/DeviceArrays.h"
#include "solver/SolidFaces.h"

namespace df {

namespace {

// Builds and tears down the GPU state of one solver. Creation checks its arguments and the device,
// releases what the holder held, derives the array sizes from the grid, then makes the fixed
// arrays, the stream and the timing events. A failure on the way goes through the same release as
// normal destruction, which therefore has to cope with a half-built backend: members not yet made
// are still null. The sleep counters are the one array resized here, by replacement on the
// backend's stream.
bool AllocateFixedArrays(GpuBackend& b) {
    const uint64_t cells = b.cellCount;
    const uint64_t nodes = b.nodeCount;
    // The chain stops at the first refused allocation and leaves the pointers after it null.
    // Nothing is undone here; the caller releases the whole backend.
    return AllocateDeviceArray(b.u, b.uCount) && AllocateDeviceArray(b.v, b.vCount) &&
           AllocateDeviceArray(b.w, b.wCount) && AllocateDeviceArray(b.uShift, b.uCount) &&
           AllocateDeviceArray(b.vShift, b.vCount) && AllocateDeviceArray(b.wShift, b.wCount) &&
           AllocateDeviceArray(b.uPrev, b.uCount) && AllocateDeviceArray(b.vPrev, b.vCount) &&
           AllocateDeviceArray(b.wPrev, b.wCount) && AllocateDeviceArray(b.uWeight, b.uCount) &&
           AllocateDeviceArray(b.vWeight, b.vCount) && AllocateDeviceArray(b.wWeight, b.wCount) &&
           AllocateDeviceArray(b.pressure, cells) && AllocateDeviceArray(b.divergence, cells) &&
           AllocateDeviceArray(b.cellType, cells) &&
           AllocateDeviceArray(b.colliderCellType, cells) &&
           AllocateDeviceArray(b.solidBacking, cells) &&
           AllocateDeviceArray(b.surfaceCell, cells) &&
           AllocateDeviceArray(b.releasedFaces, cells) && AllocateDeviceArray(b.airDist, cells) &&
           AllocateDeviceArray(b.cellOcc, cells) && AllocateDeviceArray(b.colliderDist, cells) &&
           AllocateDeviceArray(b.nearestTriKey, cells) &&
           AllocateDeviceArray(b.colliderVel, cells) &&
           AllocateDeviceArray(b.cellTriCount, cells + 1) &&
           AllocateDeviceArray(b.cellTriStart, cells + 1) &&
           AllocateDeviceArray(b.rowTriTotal, b.rowCount) && AllocateDeviceArray(b.phi, nodes) &&
           AllocateDeviceArray(b.phiPrev, nodes) && AllocateDeviceArray(b.splatW, nodes) &&
           AllocateDeviceArray(b.splatX, nodes) && AllocateDeviceArray(b.splatY, nodes) &&
           AllocateDeviceArray(b.splatZ, nodes) && AllocateDeviceArray(b.rowFlags, b.rowCount) &&
           AllocateDeviceArray(b.nodeMask, nodes) &&
           AllocateDeviceArray(b.releaseChanges, kReleaseCheckCounts);
}

// Takes the pointers by reference, so FreeDeviceArray works on the backend's own members and not
// on copies. Each pack may mix element types.
template <class... Arrays>
void FreeDeviceArrays(Arrays*&... arrays) {
    (FreeDeviceArray(arrays), ...);
}

// The members are raw pointers, so deleting the backend frees no device memory: a device array
// added to GpuBackend must also be listed here or it leaks. Arrays allocated on first use are
// listed too and may still be null.
void FreeAllDeviceArrays(GpuBackend& b) {
    FreeDeviceArrays(b.u, b.v, b.w, b.uShift, b.vShift, b.wShift, b.uPrev, b.vPrev, b.wPrev,
                     b.uWeight, b.vWeight, b.wWeight);
    FreeDeviceArrays(b.pressure, b.divergence, b.cellType, b.colliderCellType, b.solidBacking,
                     b.surfaceCell, b.releasedFaces, b.releaseChanges, b.airDist, b.turbDepth,
                     b.turbDepthTmp, b.cellOcc, b.colliderDist, b.nearestTriKey, b.colliderVel);
    FreeDeviceArrays(b.phi, b.phiPrev, b.splatW, b.splatX, b.splatY, b.splatZ, b.rowFlags,
                     b.nodeMask, b.levelSetPoints);
    FreeDeviceArrays(b.particles, b.sleepCounters, b.colliderTris, b.cellTriCount, b.cellTriStart,
                     b.rowTriTotal, b.cellTris);
    FreeDeviceArrays(b.pathDescs, b.pathSegs, b.pinFlags, b.pinVel, b.pinVolumes, b.viscU0,
                     b.viscV0, b.viscW0, b.forcePrev, b.forceCur);
    FreeDeviceArrays(b.meshPositions, b.meshNormals, b.meshVelocities, b.meshIndices,
                     b.meshCounters, b.edgeIndex);
    FreeDeviceArrays(b.cellHead, b.particleNext, b.tensionVel, b.emitStaging, b.mixGrid,
                     b.appendCounter, b.compactParticles, b.compactSleep, b.blockOffsets,
                     b.deadCounter, b.activeTileList, b.activeTileCounter);
    FreeDeviceArrays(b.whitewater, b.compactWhitewater, b.wwDeadCounter, b.wwEmitCounter,
                     b.coarseCorrection, b.coarseRhs, b.coarseType);
}

// Events are created row by row until one fails; timing then stays off, but
// the events already made are kept so that release destroys them.
void CreateTimingEvents(GpuBackend& b) {
    // Set first and cleared on failure, so it stays 1 only when all 32 * 5 = 160 events exist.
    b.timingEnabled = 1;
    for (auto& row : b.events) {
        for (cudaEvent_t& event : row) {
            if (cudaEventCreate(&event) != cudaSuccess) {
                // Release destroys each event that is not null, so the failed slot must not keep a
                // handle. A failure at row 2, event 3 leaves 2 * 5 + 3 = 13 events to destroy.
                event = nullptr;
                b.timingEnabled = 0;
                return;
            }
        }
    }
}

}  // namespace

namespace gpu {

bool IsCudaDeviceAvailable() {
    int count = 0;
    if (cudaGetDeviceCount(&count) != cudaSuccess) {
        cudaGetLastError();  // the probe leaves no error behind for later checks
        return false;
    }
    return count >= 1;
}

bool CreateGpuBackend(GpuBackend** holder, int32_t nx, int32_t ny, int32_t nz, float dx,
                      Vec3 origin) {
    // These checks come before the release below: a refused grid size or a missing device leaves
    // an existing backend in place.
    if (holder == nullptr || nx < 1 || ny < 1 || nz < 1 || !IsCudaDeviceAvailable()) {
        return false;
    }
    // From here on the old backend is gone, even if creation fails later; its device memory is
    // freed before the new arrays are requested.
    ReleaseGpuBackend(holder);

    auto* backend = new (std::nothrow) GpuBackend{};
    if (backend == nullptr) {
        return false;
    }
    *holder = backend;
    backend->nx = nx;
    backend->ny = ny;
    backend->nz = nz;
    backend->dx = dx;
    backend->origin = origin;
    // Widened before multiplying, since a 2048 x 2048 x 2048 grid already has more cells than 32
    // bits can count.
    const uint64_t x = uint64_t(nx);
    const uint64_t y = uint64_t(ny);
    const uint64_t z = uint64_t(nz);
    backend->cellCount = x * y * z;
    backend->nodeCount = (x + 1) * (y + 1) * (z + 1);
    // Faces have one more layer than cells along their own axis. A 4 x 3 x 2 grid has 24 cells, 60
    // nodes, 30 u, 32 v and 36 w faces, and 3 * 2 = 6 rows.
    backend->uCount = (x + 1) * y * z;
    backend->vCount = x * (y + 1) * z;
    backend->wCount = x * y * (z + 1);
    backend->rowCount = y * z;

    // Pressure is cleared because the first solve takes it as its warm start; no other array is
    // filled here.
    if (!AllocateFixedArrays(*backend) ||
        cudaMemset(backend->pressure, 0, sizeof(float) * backend->cellCount) != cudaSuccess ||
        cudaStreamCreateWithFlags(&backend->stream, cudaStreamNonBlocking) != cudaSuccess) {
        // Keeps release from destroying a stream that was not created.
        backend->stream = nullptr;
        ReleaseGpuBackend(holder);
        return false;
    }
    // Missing events only turn timing off; the backend is still usable, so creation succeeds.
    CreateTimingEvents(*backend);
    return true;
}

void DestroyGpuBackend(GpuBackend** holder) {
    ReleaseGpuBackend(holder);
}

}  // namespace gpu

// Emptying the holder at the end makes a second call harmless.
void ReleaseGpuBackend(GpuBackend** holder) {
    if (holder == nullptr || *holder == nullptr) {
        return;
    }
    GpuBackend* backend = *holder;
    FreeAllDeviceArrays(*backend);
    cudaFreeHost(backend->tileCountHost);
    cudaFreeHost(backend->meshStaging);
    for (auto& row : backend->events) {
        for (cudaEvent_t event : row) {
            if (event != nullptr) {
                cudaEventDestroy(event);
            }
        }
    }
    if (backend->stream != nullptr) {
        cudaStreamDestroy(backend->stream);
    }
    delete backend;
    *holder = nullptr;
}

bool EnsureSleepCounterCapacity(GpuBackend& backend, uint64_t capacity, bool keep,
                                uint64_t particleCount) {
    if (backend.sleepCounters != nullptr && backend.sleepCapacity >= capacity) {
        return true;
    }
    uint8_t* grown = nullptr;
    if (!AllocateDeviceArray(grown, capacity)) {
        return false;
    }
    // Fill and copy are queued on the same stream, so the copy lands after the zeros and counters
    // beyond it start at 0.
    bool filled = cudaMemsetAsync(grown, 0, capacity, backend.stream) == cudaSuccess;
    if (filled && keep && backend.sleepCounters != nullptr) {
        // Bounded by both arrays as well as the count: with 1000 particles, an old capacity of 800
        // and a new one of 1500, 800 counters are copied and 700 stay zero.
        const uint64_t kept = std::min({particleCount, backend.sleepCapacity, capacity});
        filled = cudaMemcpyAsync(grown, backend.sleepCounters, kept, cudaMemcpyDeviceToDevice,
                                 backend.stream) == cudaSuccess;
    }
    if (!filled) {
        FreeDeviceArray(grown);
        return false;
    }
    // The old array is given up only once both operations were accepted, so a failure above leaves
    // pointer and capacity matching.
    FreeDeviceArray(backend.sleepCounters);
    backend.sleepCounters = grown;
    backend.sleepCapacity = capacity;
    return true;
}

}  // namespace df
