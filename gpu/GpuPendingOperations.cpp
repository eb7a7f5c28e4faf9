// GPU operations whose kernels are not built yet: each answers false, so its
// caller takes the CPU path (as after any device failure).

#include "gpu/GpuBackend.h"
#include "gpu/MeshOceanStage.h"

namespace df {

namespace gpu {

bool GpuStepFrame(GpuBackend** holder, const StepParams&, std::vector<Particle>&,
                  std::vector<WhitewaterParticle>&, const std::vector<ColliderTri>&,
                  const std::vector<PathFollowDesc>&, const std::vector<PathFollowSeg>&,
                  std::vector<float>&, std::vector<float>&, std::vector<float>&,
                  std::vector<uint8_t>&, std::vector<float>&, const EmissionCallback&,
                  GpuStepStats*) {
    // The CPU path moves the host particles now: the device copy no longer
    // matches them, whatever their count.
    if (holder != nullptr && *holder != nullptr) {
        (*holder)->particleCount = 0;
    }
    return false;
}

}  // namespace gpu

bool QueueOceanPhiBoundaries(GpuBackend&, const MeshOceanParams&, const uint8_t*) {
    return false;
}

bool QueueOceanSkirtBlend(GpuBackend&, const MeshOceanParams&, int32_t) {
    return false;
}

}  // namespace df
