#pragma once

// Synchronous copies between test vectors and device arrays.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gpu/DeviceArrays.h"
#include "gpu/GpuBackend.h"
#include "platform/cuda/CudaCompat.h"

namespace df::testing {

template <class T>
std::vector<T> Download(const T* device, uint64_t count) {
    std::vector<T> host(count);
    EXPECT_EQ(cudaMemcpy(host.data(), device, count * sizeof(T), cudaMemcpyDeviceToHost),
              cudaSuccess);
    return host;
}

template <class T>
void Upload(T* device, const std::vector<T>& host) {
    ASSERT_EQ(cudaMemcpy(device, host.data(), host.size() * sizeof(T), cudaMemcpyHostToDevice),
              cudaSuccess);
}

// Makes `particles` the backend's particle list, with room for their sleep
// counters (zeroed when newly allocated).
inline void UploadParticles(GpuBackend& b, const std::vector<Particle>& particles) {
    ASSERT_TRUE(
        EnsureDeviceCapacity(b.particles, b.particleCapacity, particles.size(), Growth::kDouble));
    ASSERT_TRUE(EnsureSleepCounterCapacity(b, particles.size(), false, 0));
    Upload(b.particles, particles);
    b.particleCount = particles.size();
}

}  // namespace df::testing
