// The GPU path of the ocean spectrum: four kernels on the spectrum's own
// non-blocking stream and the host side that owns the device buffers. The
// per-cell arithmetic is shared with the CPU twin (OceanSpectrumMath.h).

#include <new>

#include "ocean/OceanFFT.h"
#include "ocean/OceanFFTKernels.h"
#include "ocean/OceanFFTStages.h"
#include "ocean/OceanSpectrumMath.h"
#include "platform/cuda/CudaCompat.h"

namespace df {

struct OceanSpectrumDevice {
    float4* initialSpectrum = nullptr;
    float2* spectra = nullptr;
    float4* displacementFoam = nullptr;
    float4* velocity = nullptr;
    float2* slopes = nullptr;
    cudaStream_t stream = nullptr;
    uint8_t allocated = 0;
    // The device's own change key of its initial spectrum: a CPU evaluation
    // in between must not make the device skip its rebuild.
    uint64_t initialSpectrumHash = 0;
};

namespace {

constexpr size_t kCells = size_t(kOceanCascadeCount) * kOceanCellsPerCascade;

// The cell a per-cell kernel thread works on; false for threads off the grid.
__device__ inline bool OceanCellOfThread(int32_t& x, int32_t& y, int32_t& cascade) {
    x = int32_t(blockIdx.x * blockDim.x + threadIdx.x);
    y = int32_t(blockIdx.y * blockDim.y + threadIdx.y);
    cascade = int32_t(blockIdx.z);
    return x < kOceanGridSize && y < kOceanGridSize && cascade < kOceanCascadeCount;
}

__device__ inline float RawTile(int32_t cascade, float tile0, float tile1, float tile2) {
    return cascade == 0 ? tile0 : (cascade == 1 ? tile1 : tile2);
}

}  // namespace

__global__ void kBuildOceanH0(float4* initialSpectrum, float tile0, float tile1, float tile2,
                              float windSpeed, float windDirectionRadians, float spread,
                              float fetch, float depth, uint32_t seed) {
    int32_t x = 0;
    int32_t y = 0;
    int32_t cascade = 0;
    if (!OceanCellOfThread(x, y, cascade)) {
        return;
    }
    const OceanInitialSpectrumInputs in{
        {tile0, tile1, tile2}, windSpeed, windDirectionRadians, spread, fetch, depth, seed};
    float cell[4];
    OceanInitialCell(in, cascade, x, y, cell);
    initialSpectrum[size_t(cascade) * kOceanCellsPerCascade + size_t(y) * kOceanGridSize + x] =
        make_float4(cell[0], cell[1], cell[2], cell[3]);
}

__global__ void kBuildOceanSpectraAtTime(const float4* initialSpectrum, float2* spectra,
                                         float tile0, float tile1, float tile2, float t,
                                         float amplitude, float choppiness) {
    int32_t x = 0;
    int32_t y = 0;
    int32_t cascade = 0;
    if (!OceanCellOfThread(x, y, cascade)) {
        return;
    }
    const float dk = 2.0f * kOceanPi / OceanTileSize(RawTile(cascade, tile0, tile1, tile2));
    const size_t base = size_t(cascade) * kOceanCellsPerCascade;
    const size_t cell = size_t(y) * kOceanGridSize + x;
    const size_t mirror =
        size_t((-y) & (kOceanGridSize - 1)) * kOceanGridSize + size_t((-x) & (kOceanGridSize - 1));
    const float4 a = initialSpectrum[base + cell];
    const float4 b = initialSpectrum[base + mirror];
    const float h0[4] = {a.x, a.y, a.z, a.w};
    const float h0m[4] = {b.x, b.y, b.z, b.w};
    float packed[8];
    OceanSpectraCell(h0, h0m, OceanWaveNumber(x, dk), OceanWaveNumber(y, dk), t,
                     amplitude * OceanCascadeHeightGain(cascade),
                     choppiness * OceanCascadeChoppinessGain(cascade), packed);
    for (int32_t j = 0; j < kOceanSpectraPerCascade; ++j) {
        spectra[(size_t(kOceanSpectraPerCascade) * cascade + j) * kOceanCellsPerCascade + cell] =
            make_float2(packed[2 * j], packed[2 * j + 1]);
    }
}

__global__ void kIFFT256Pass(float2* spectra, int32_t pass) {
    __shared__ float2 line[kOceanGridSize];
    __shared__ float2 twiddle[kOceanGridSize / 2];
    const uint32_t t = threadIdx.x;
    const size_t lineIndex = blockIdx.x;
    const size_t base = size_t(blockIdx.y) * kOceanCellsPerCascade;
    const size_t first = pass == 0 ? base + lineIndex * kOceanGridSize : base + lineIndex;
    const size_t step = pass == 0 ? 1 : kOceanGridSize;

    line[t] = spectra[first + size_t(OceanBitReverse8(t)) * step];
    if (t < uint32_t(kOceanGridSize / 2)) {
        float re = 0.0f;
        float im = 0.0f;
        OceanFftTwiddle(int32_t(t), re, im);
        twiddle[t] = make_float2(re, im);
    }
    // The first stage reads slots that other threads loaded.
    __syncthreads();
    for (uint32_t half = 1; half < uint32_t(kOceanGridSize); half *= 2) {
        const uint32_t j = t % (2 * half);
        if (j < half) {
            const float2 w = twiddle[j * ((kOceanGridSize / 2) / half)];
            const float2 a = line[t];
            const float2 b = line[t + half];
            const float br = w.x * b.x - w.y * b.y;
            const float bi = w.x * b.y + w.y * b.x;
            line[t + half] = make_float2(a.x - br, a.y - bi);
            line[t] = make_float2(a.x + br, a.y + bi);
        }
        __syncthreads();
    }
    spectra[first + size_t(t) * step] = line[t];
}

__global__ void kPackOceanOutputs(const float2* spectra, float* displacementFoam, float* velocity,
                                  float* slopes, float tile0, float tile1, float tile2) {
    int32_t x = 0;
    int32_t y = 0;
    int32_t cascade = 0;
    if (!OceanCellOfThread(x, y, cascade)) {
        return;
    }
    const size_t n = kOceanGridSize;
    const size_t plane = kOceanCellsPerCascade;
    // S0 = (height, Dx), S1 = (Dy, vz), S2 = (vx, vy), S3 = (dh/dx, dh/dy).
    const float2* s0 = spectra + size_t(kOceanSpectraPerCascade) * cascade * plane;
    const float2* s1 = s0 + plane;
    const float2* s2 = s1 + plane;
    const float2* s3 = s2 + plane;
    const size_t row = size_t(y) * n;
    const size_t rowUp = size_t((y + 1) & (kOceanGridSize - 1)) * n;
    const size_t rowDown = size_t((y - 1) & (kOceanGridSize - 1)) * n;
    const size_t right = size_t((x + 1) & (kOceanGridSize - 1));
    const size_t left = size_t((x - 1) & (kOceanGridSize - 1));
    const size_t cell = row + x;
    const float halfInverseCell =
        0.5f / (OceanTileSize(RawTile(cascade, tile0, tile1, tile2)) / float(kOceanGridSize));
    const float jacobian = OceanJacobian(halfInverseCell, s0[row + right].y, s0[row + left].y,
                                         s0[rowUp + x].y, s0[rowDown + x].y, s1[row + right].x,
                                         s1[row + left].x, s1[rowUp + x].x, s1[rowDown + x].x);
    const float2 heightDx = s0[cell];
    const float2 dyVz = s1[cell];
    const float2 vxVy = s2[cell];
    const float2 slope = s3[cell];
    const float foam = OceanCrestFoam(cascade, jacobian, slope.x, slope.y, heightDx.x);
    const size_t out = size_t(cascade) * plane + cell;
    displacementFoam[out * 4 + 0] = heightDx.y;
    displacementFoam[out * 4 + 1] = dyVz.x;
    displacementFoam[out * 4 + 2] = heightDx.x;
    displacementFoam[out * 4 + 3] = foam;
    velocity[out * 4 + 0] = vxVy.x;
    velocity[out * 4 + 1] = vxVy.y;
    velocity[out * 4 + 2] = dyVz.y;
    velocity[out * 4 + 3] = 0.0f;
    slopes[out * 2 + 0] = slope.x;
    slopes[out * 2 + 1] = slope.y;
}

namespace {

bool AllocateOceanSpectrumDevice(OceanSpectrumDevice& device) {
    return cudaStreamCreateWithFlags(&device.stream, cudaStreamNonBlocking) == cudaSuccess &&
           cudaMalloc(&device.initialSpectrum, kCells * sizeof(float4)) == cudaSuccess &&
           cudaMalloc(&device.spectra, kCells * kOceanSpectraPerCascade * sizeof(float2)) ==
               cudaSuccess &&
           cudaMalloc(&device.displacementFoam, kCells * sizeof(float4)) == cudaSuccess &&
           cudaMalloc(&device.velocity, kCells * sizeof(float4)) == cudaSuccess &&
           cudaMalloc(&device.slopes, kCells * sizeof(float2)) == cudaSuccess;
}

}  // namespace

void DestroyOceanSpectrumDevice(OceanSpectrumDevice* device) {
    if (device == nullptr) {
        return;
    }
    if (device->stream != nullptr) {
        cudaStreamSynchronize(device->stream);
    }
    cudaFree(device->initialSpectrum);
    cudaFree(device->spectra);
    cudaFree(device->displacementFoam);
    cudaFree(device->velocity);
    cudaFree(device->slopes);
    if (device->stream != nullptr) {
        cudaStreamDestroy(device->stream);
    }
    delete device;
}

void FillOceanGPUViewArrays(const OceanSpectrumDevice* device, OceanGPUView& view) {
    view.displacementFoam = reinterpret_cast<const float*>(device->displacementFoam);
    view.velocity = reinterpret_cast<const float*>(device->velocity);
    view.slopes = reinterpret_cast<const float*>(device->slopes);
}

bool OceanSpectrum::EvaluateGpu(const OceanSpectrumParams& p, uint64_t hash, float t,
                                bool wantHost) {
    int deviceCount = 0;
    if (cudaGetDeviceCount(&deviceCount) != cudaSuccess || deviceCount < 1) {
        return false;
    }
    if (device_ == nullptr) {
        device_ = new (std::nothrow) OceanSpectrumDevice;
        if (device_ == nullptr || !AllocateOceanSpectrumDevice(*device_)) {
            ReleaseGpu();
            return false;
        }
        device_->allocated = 1;
        device_->initialSpectrumHash = 0;
    }
    OceanSpectrumDevice& device = *device_;
    const float* tile = p.tileSize;
    if (hash != device.initialSpectrumHash) {
        const OceanInitialSpectrumInputs in = MakeOceanInitialSpectrumInputs(p);
        DF_LAUNCH(kBuildOceanH0, OceanCellGrid(), OceanCellBlock(), 0, device.stream)
        (device.initialSpectrum, tile[0], tile[1], tile[2], in.windSpeed, in.windDirectionRadians,
         in.spread, in.fetch, in.depth, in.seed);
        device.initialSpectrumHash = hash;
        ++counters_.deviceInitialSpectrumBuilds;
    }
    DF_LAUNCH(kBuildOceanSpectraAtTime, OceanCellGrid(), OceanCellBlock(), 0, device.stream)
    (device.initialSpectrum, device.spectra, tile[0], tile[1], tile[2], t, p.amplitude,
     p.choppiness);
    DF_LAUNCH(kIFFT256Pass, OceanFftGrid(), OceanFftBlock(), 0, device.stream)(device.spectra, 0);
    DF_LAUNCH(kIFFT256Pass, OceanFftGrid(), OceanFftBlock(), 0, device.stream)(device.spectra, 1);
    DF_LAUNCH(kPackOceanOutputs, OceanCellGrid(), OceanCellBlock(), 0, device.stream)
    (device.spectra, reinterpret_cast<float*>(device.displacementFoam),
     reinterpret_cast<float*>(device.velocity), reinterpret_cast<float*>(device.slopes), tile[0],
     tile[1], tile[2]);

    if (wantHost) {
        SizeHostArrays();
        if (cudaMemcpyAsync(hostDisplacementFoam_.data(), device.displacementFoam,
                            kOceanDisplacementFoamValues * sizeof(float), cudaMemcpyDeviceToHost,
                            device.stream) != cudaSuccess ||
            cudaMemcpyAsync(hostVelocity_.data(), device.velocity,
                            kOceanVelocityValues * sizeof(float), cudaMemcpyDeviceToHost,
                            device.stream) != cudaSuccess ||
            cudaMemcpyAsync(hostSlopes_.data(), device.slopes, kOceanSlopeValues * sizeof(float),
                            cudaMemcpyDeviceToHost, device.stream) != cudaSuccess) {
            return false;
        }
    }
    // Consumers read the arrays from other streams, so they are complete
    // before this returns, host copy or not.
    if (cudaStreamSynchronize(device.stream) != cudaSuccess) {
        return false;
    }
    StoreEvaluation(p, hash, t, wantHost, true);
    return true;
}

}  // namespace df
