#pragma once

// Synchronous copies between test vectors and device arrays.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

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

}  // namespace df::testing
