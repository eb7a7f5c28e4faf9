// GPU operations whose kernels are not built yet: each answers false, so its
// caller takes the CPU path (as after any device failure).

#include "gpu/GpuBackend.h"

namespace df::gpu {

bool GpuBuildSurfaceMesh(GpuBackend**, const std::vector<Particle>&, float, float,
                         std::vector<Vec3>&, std::vector<Vec3>&, std::vector<Vec3>&,
                         std::vector<uint32_t>&, float, float, float, int32_t,
                         const OceanCoupling*) {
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
