// The GPU backend of a build without one: no device, so every caller takes
// its CPU path.

#include "gpu/GpuBackendApi.h"

namespace df {

namespace {
// Answers each GPU operation with a fixed refusal and keeps no state. The operations that return
// bool give false without touching their arguments, so the caller's lists reach the CPU path
// unchanged, while the tuning uploads return this non-zero code, because for them 0 means success.
constexpr int kNoDevice = 100;  // the runtime's "no CUDA-capable device" code
}

bool IsCudaDeviceAvailable() {
    return false;
}

// The holder is left as it was, not even cleared.
bool CreateGpuBackend(GpuBackend**, int32_t, int32_t, int32_t, float, Vec3) {
    return false;
}

// Only empties the slot: no backend is ever created here, so there is nothing to free.
void DestroyGpuBackend(GpuBackend** holder) {
    if (holder != nullptr) {
        *holder = nullptr;
    }
}

// The emission callback is not called and the stats are not written.
bool GpuStepFrame(GpuBackend**, const StepParams&, std::vector<Particle>&,
                  std::vector<WhitewaterParticle>&, const std::vector<ColliderTri>&,
                  const std::vector<PathFollowDesc>&, const std::vector<PathFollowSeg>&,
                  std::vector<float>&, std::vector<float>&, std::vector<float>&,
                  std::vector<uint8_t>&, std::vector<float>&, const EmissionCallback&,
                  GpuStepStats*) {
    return false;
}

bool GpuSolvePressure(GpuBackend**, int32_t, std::vector<float>&, std::vector<float>&,
                      std::vector<float>&, const std::vector<float>&, const std::vector<uint8_t>&) {
    return false;
}

bool GpuBuildSurfaceMesh(GpuBackend**, const std::vector<Particle>&, float, float,
                         std::vector<Vec3>&, std::vector<Vec3>&, std::vector<Vec3>&,
                         std::vector<uint32_t>&, float, float, float, int32_t,
                         const MeshOceanParams*) {
    return false;
}

// Neither output is resized, so their sizes say nothing after a refusal.
bool GpuBuildLevelSet(GpuBackend**, const std::vector<Vec3>&, float, float, std::vector<float>&,
                      std::vector<uint8_t>&) {
    return false;
}

bool GpuRebuildGrid(GpuBackend**, const StepParams&, const std::vector<Particle>&,
                    const std::vector<ColliderTri>&, bool) {
    return false;
}

// The stream is ignored, so a null one gets the same answer.
int UploadCollidersTuning(CUstream_st*) {
    return kNoDevice;
}
int UploadTransferTuning(CUstream_st*) {
    return kNoDevice;
}
int UploadPressureTuning(CUstream_st*) {
    return kNoDevice;
}
int UploadWhitewaterTuning(CUstream_st*) {
    return kNoDevice;
}
int UploadMeshTuning(CUstream_st*) {
    return kNoDevice;
}
int UploadBackendTuning(CUstream_st*) {
    return kNoDevice;
}

}  // namespace df
