/*
 * Hands the backend's mesh arrays and the coupling's placement to the two ocean launchers on the
 * backend's stream, and returns their answer unchanged.
 */
#include "gpu/MeshOceanStage.h"

#include "gpu/OceanCoupling.h"

namespace df {

bool QueueOceanPhiBoundaries(GpuBackend& b, const OceanCoupling& ocean, const uint8_t* nodeMask) {
    // Phi is sampled on nodes, one more than the cells per axis: 64 cells have 65.
    return LaunchApplyOceanPhiBoundaries(b.stream, b.nx + 1, b.ny + 1, b.nz + 1, b.dx, b.origin,
                                         OceanPlacementOf(ocean), ocean.SkirtCells(), nodeMask,
                                         b.phi, b.rowFlags);
}

bool QueueOceanSkirtBlend(GpuBackend& b, const OceanCoupling& ocean, int32_t vertexCount) {
    return LaunchBlendOceanSkirt(b.stream, vertexCount, b.nx, b.ny, b.dx, b.origin,
                                 OceanPlacementOf(ocean), ocean.SkirtCells(), b.meshPositions,
                                 b.meshNormals, b.meshVelocities);
}

}  // namespace df
