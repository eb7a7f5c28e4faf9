// The particle level set built on the device for the CPU extraction: used
// when the full GPU mesher failed, so it starts by waiting for whatever that
// left queued on the backend's stream.

#include <limits>

#include "gpu/DeviceArrays.h"
#include "gpu/GpuBackend.h"
#include "gpu/MeshKernels.h"

namespace df::gpu {

bool GpuBuildLevelSet(GpuBackend** holder, const std::vector<Vec3>& points, float kernelRadius,
                      float particleRadius, std::vector<float>& phi,
                      std::vector<uint8_t>& rowFlags) {
    if (holder == nullptr || *holder == nullptr || points.empty() ||
        points.size() > uint64_t(std::numeric_limits<int32_t>::max())) {
        return false;
    }
    GpuBackend& b = **holder;
    // Launch checks read the last error: start without one left by an
    // earlier failure (a refused allocation leaves one too).
    cudaGetLastError();
    // This runs on the default stream, which does not wait for the backend's
    // non-blocking one: a failed mesher may have left kernels there that
    // still write the accumulators, phi and its smoothing buffer.
    if (cudaStreamSynchronize(b.stream) != cudaSuccess) {
        return false;
    }
    const uint64_t count = points.size();
    if (!EnsureDeviceCapacity(b.levelSetPoints, b.levelSetCapacity, count, Growth::kOneAndAHalf) ||
        cudaMemcpy(b.levelSetPoints, points.data(), count * sizeof(float3),
                   cudaMemcpyHostToDevice) != cudaSuccess) {
        return false;
    }
    const size_t nodeBytes = size_t(b.nodeCount) * sizeof(float);
    if (cudaMemset(b.splatW, 0, nodeBytes) != cudaSuccess ||
        cudaMemset(b.splatX, 0, nodeBytes) != cudaSuccess ||
        cudaMemset(b.splatY, 0, nodeBytes) != cudaSuccess ||
        cudaMemset(b.splatZ, 0, nodeBytes) != cudaSuccess ||
        cudaMemset(b.rowFlags, 0, size_t(b.rowCount)) != cudaSuccess) {
        return false;
    }
    cudaStream_t defaultStream = nullptr;
    PhiFromWeights params;
    params.particleRadius = particleRadius;
    params.speedScale = 1.0f;
    params.filmBias = 0.15f;
    if (!QueueSplatPoints(b, b.levelSetPoints, int32_t(count), kernelRadius, defaultStream) ||
        !QueuePhiFromWeights(b, params, defaultStream) || cudaDeviceSynchronize() != cudaSuccess) {
        return false;
    }
    phi.resize(size_t(b.nodeCount));
    rowFlags.resize(size_t(b.rowCount));
    const bool phiBack =
        cudaMemcpy(phi.data(), b.phi, nodeBytes, cudaMemcpyDeviceToHost) == cudaSuccess;
    const bool flagsBack = cudaMemcpy(rowFlags.data(), b.rowFlags, size_t(b.rowCount),
                                      cudaMemcpyDeviceToHost) == cudaSuccess;
    return phiBack && flagsBack;
}

}  // namespace df::gpu
