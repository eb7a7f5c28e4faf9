// The device grid rebuilt from a cached frame's particles for re-meshing, so
// that the mesher that follows on the same stream sees current velocities,
// cell flags and collider data.

#include <algorithm>
#include <limits>

#include "gpu/Advection.h"
#include "gpu/Colliders.h"
#include "gpu/DeviceArrays.h"
#include "gpu/GpuBackend.h"
#include "gpu/MeshKernels.h"
#include "gpu/Transfer.h"
#include "solver/TuningTable.h"

namespace df::gpu {

bool GpuRebuildGrid(GpuBackend** holder, const StepParams& params,
                    const std::vector<Particle>& particles,
                    const std::vector<ColliderTri>& colliders, bool resetColliders) {
    if (holder == nullptr || *holder == nullptr ||
        particles.size() > uint64_t(std::numeric_limits<int32_t>::max())) {
        return false;
    }
    GpuBackend& b = **holder;
    TuningTable::UploadAll(b.stream);
    // Launch checks read the last error: start without one left by an
    // earlier failure (a refused allocation leaves one too) or by the tuning
    // upload, whose result does not matter.
    cudaGetLastError();
    if (resetColliders) {
        // The first frame of a re-mesh run: neither the surface history nor
        // the voxelised colliders belong to it.
        b.phiPrevValid = 0;
        b.colliderHashValid = 0;
    }
    // Until the copy below succeeded the device holds none of these particles.
    b.particleCount = 0;
    const uint64_t count = particles.size();
    if (count > b.particleCapacity || b.particles == nullptr) {
        FreeDeviceArray(b.particles);
        b.particleCapacity = 0;
        const uint64_t capacity = std::max<uint64_t>(2 * count, 4096);
        if (!AllocateDeviceArray(b.particles, capacity)) {
            return false;
        }
        b.particleCapacity = capacity;
    }
    if (count > 0 && cudaMemcpyAsync(b.particles, particles.data(), count * sizeof(Particle),
                                     cudaMemcpyHostToDevice, b.stream) != cudaSuccess) {
        return false;
    }
    b.particleCount = count;

    ColliderWalls walls;
    walls.closedX = params.closedX;
    walls.closedY = params.closedY;
    walls.closedBottom = params.closedBottom;
    walls.closedTop = params.closedTop;
    if (!GpuVoxelizeColliders(b, walls, colliders) || !GpuParticlesToGrid(b, nullptr)) {
        return false;
    }
    // Fluid cells as the particles mark them, without the leak guard that
    // needs the frame step's collider keys.
    const uint8_t collidersPresent = b.collidersPresent;
    b.collidersPresent = 0;
    const bool marked = GpuMarkFluidCells(b, walls, false);
    b.collidersPresent = collidersPresent;
    return marked && QueueEnforceSolidFaces(b, walls.closedX, walls.closedY, walls.closedBottom,
                                            walls.closedTop);
}

}  // namespace df::gpu
