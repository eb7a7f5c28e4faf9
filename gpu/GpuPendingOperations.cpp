// GPU operations whose kernels are not built yet: each answers false, so its
// caller takes the CPU path (as after any device failure).

#include "gpu/GpuBackend.h"

namespace df::gpu {

bool GpuStepFrame(GpuBackend**, const StepParams&, std::vector<Particle>&,
                  std::vector<WhitewaterParticle>&, const std::vector<ColliderTri>&,
                  const std::vector<PathFollowDesc>&, const std::vector<PathFollowSeg>&,
                  std::vector<float>&, std::vector<float>&, std::vector<float>&,
                  std::vector<uint8_t>&, std::vector<float>&, const EmissionCallback&,
                  GpuStepStats*) {
    return false;
}

bool GpuBuildSurfaceMesh(GpuBackend**, const std::vector<Particle>&, float, float,
                         std::vector<Vec3>&, std::vector<Vec3>&, std::vector<Vec3>&,
                         std::vector<uint32_t>&, float, float, float, int32_t,
                         const MeshOceanParams*) {
    return false;
}

bool GpuBuildLevelSet(GpuBackend**, const std::vector<Vec3>&, float, float, std::vector<float>&,
                      std::vector<uint8_t>&) {
    return false;
}

bool GpuRebuildGrid(GpuBackend**, const StepParams&, const std::vector<Particle>&,
                    const std::vector<ColliderTri>&, bool) {
    return false;
}

}  // namespace df::gpu
