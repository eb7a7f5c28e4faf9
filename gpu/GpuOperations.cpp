// This library as the process's GPU backend: the table of its operations
// that the solver calls through, and the uploads of every module's c_tune.

#include "gpu/GpuBackend.h"
#include "gpu/TuningModules.h"

namespace df {

namespace gpu {

void UploadGpuTuning(CUstream_st* stream) {
    // In module order; results are left to the device work's own checks.
    UploadCollidersTuning(stream);
    UploadTransferTuning(stream);
    UploadPressureTuning(stream);
    UploadWhitewaterTuning(stream);
    UploadMeshTuning(stream);
    UploadBackendTuning(stream);
}

}  // namespace gpu

void InstallGpuBackend() {
    static const GpuOperations operations{
        .isDeviceAvailable = &gpu::IsCudaDeviceAvailable,
        .deviceMemory = &gpu::GpuDeviceMemory,
        .estimateBackendBytes = &gpu::EstimateGpuBackendBytes,
        .createBackend = &gpu::CreateGpuBackend,
        .destroyBackend = &gpu::DestroyGpuBackend,
        .stepFrame = &gpu::GpuStepFrame,
        .solvePressure = &gpu::GpuSolvePressure,
        .buildSurfaceMesh = &gpu::GpuBuildSurfaceMesh,
        .buildLevelSet = &gpu::GpuBuildLevelSet,
        .rebuildGrid = &gpu::GpuRebuildGrid,
        .uploadTuning = &gpu::UploadGpuTuning,
    };
    InstallGpuOperations(&operations);
}

}  // namespace df
