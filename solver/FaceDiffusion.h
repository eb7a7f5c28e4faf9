#pragma once

// One Jacobi step of plain diffusion on one face array: every face that does
// not lie on the domain boundary of its own axis becomes its old value plus
// `a` times the sum of its up to six neighbours of the same array, over one
// plus `a` times their number. The CPU's viscous smoothing and the device's
// diffusion kernels include this one definition, so both give the same bits.

#include <cstdint>

#include "solver/HostDevice.h"

namespace df {

// Whether face (i, j, k) of the face array along `axis` (0: u, 1: v, 2: w),
// of dimX x dimY x dimZ faces, lies on the domain boundary of its own axis:
// the diffusion keeps such a face as it is.
DF_HOST_DEVICE inline bool OnOwnAxisBoundary(int32_t axis, int32_t i, int32_t j, int32_t k,
                                             int32_t dimX, int32_t dimY, int32_t dimZ) {
    switch (axis) {
        case 0:
            return i == 0 || i == dimX - 1;
        case 1:
            return j == 0 || j == dimY - 1;
        default:
            return k == 0 || k == dimZ - 1;
    }
}

// The diffused value of the face at `at` = (i, j, k) of a face array of
// dimX x dimY x dimZ, reading only `old`; neighbours in the order -x, +x,
// -y, +y, -z, +z.
DF_HOST_DEVICE inline float DiffusedFace(const float* old, int32_t dimX, int32_t dimY, int32_t dimZ,
                                         int32_t i, int32_t j, int32_t k, float a) {
    const int64_t row = dimX;
    const int64_t slice = row * dimY;
    const int64_t at = i + row * j + slice * k;
    float sum = 0.0f;
    int32_t neighbours = 0;
    const bool exists[6] = {i > 0, i + 1 < dimX, j > 0, j + 1 < dimY, k > 0, k + 1 < dimZ};
    const int64_t offsets[6] = {-1, 1, -row, row, -slice, slice};
    for (int n = 0; n < 6; ++n) {
        if (exists[n]) {
            sum += old[at + offsets[n]];
            ++neighbours;
        }
    }
    return (old[at] + a * sum) / (1.0f + a * float(neighbours));
}

}  // namespace df
