#pragma once

// The plain diffusion kernels of the Transfer module: one Jacobi step of one
// face array each (u, v or w of an nx x ny x nz grid), from `in` into `out`,
// with the faces on the domain boundary of the array's own axis copied. The
// frame step does not launch them (its viscosity is the implicit sweeps);
// they are the device twin of the CPU's viscous smoothing pass. One thread
// per face, with the face and node launch geometry.

#include "platform/cuda/CudaCompat.h"

namespace df {

__global__ void kDiffuseU(int nx, int ny, int nz, float a, const float* in, float* out);
__global__ void kDiffuseV(int nx, int ny, int nz, float a, const float* in, float* out);
__global__ void kDiffuseW(int nx, int ny, int nz, float a, const float* in, float* out);

}  // namespace df
