#pragma once

// The kernels of the ocean spectrum (module OceanFFT), declared for the host
// side in OceanFFT.cu and for tests that run them on the emulated device.
// Per-cell kernels run (16, 16, 3) blocks of (16, 16, 1) threads: one thread
// per cell, the block's z index is the cascade. Tile sizes are the raw ones.

#include <cstdint>

#include "platform/cuda/CudaCompat.h"

namespace df {

// Initial spectrum: 3 x 65,536 float4 of (Re h0, Im h0, omega, |k|).
__global__ void kBuildOceanH0(float4* initialSpectrum, float tile0, float tile1, float tile2,
                              float windSpeed, float windDirectionRadians, float spread,
                              float fetch, float depth, uint32_t seed);

// The four packed spectra of every cascade at phase time t; spectrum j of
// cascade c starts at element (4c + j) x 65,536.
__global__ void kBuildOceanSpectraAtTime(const float4* initialSpectrum, float2* spectra,
                                         float tile0, float tile1, float tile2, float t,
                                         float amplitude, float choppiness);

// One 256-point inverse transform per block of 256 threads: line blockIdx.x of
// spectrum blockIdx.y (0..11); pass 0 transforms rows, pass 1 columns.
__global__ void kIFFT256Pass(float2* spectra, int32_t pass);

// Packs the transformed spectra into (Dx, Dy, height, foam), (vx, vy, vz, 0)
// and (dh/dx, dh/dy) per cell, with crest foam from the surface's folding.
__global__ void kPackOceanOutputs(const float2* spectra, float* displacementFoam, float* velocity,
                                  float* slopes, float tile0, float tile1, float tile2);

inline dim3 OceanCellGrid() {
    return dim3(16, 16, 3);
}
inline dim3 OceanCellBlock() {
    return dim3(16, 16, 1);
}
inline dim3 OceanFftGrid() {
    return dim3(256, 12, 1);
}
inline dim3 OceanFftBlock() {
    return dim3(256, 1, 1);
}

}  // namespace df
