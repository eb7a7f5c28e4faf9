#pragma once

#include "platform/cuda/CudaCompat.h"

namespace df::bench {

// y = a x + y over n floats: one thread per item, no barrier.
void LaunchSaxpy(int n, float a, const float* x, float* y);

// Inclusive scan of each 256-value block in shared memory: eight barrier
// rounds, so the block's threads run as fibers.
void LaunchBlockScan(int n, const int* in, int* out);

// Histogram of n keys into 64 bins with integer atomics.
void LaunchHistogram(int n, const unsigned int* keys, unsigned int* bins);

}  // namespace df::bench
