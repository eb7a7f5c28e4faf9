#pragma once

// A backend on the emulated device for one test, freed at the end, with the
// small particle helpers the kernel tests share.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gpu/GpuBackend.h"
#include "platform/cuda/EmulatedDevice.h"
#include "solver/GpuBackendApi.h"
#include "solver/SolverRecords.h"
#include "tests/gpu/DeviceCopies.h"

namespace df::testing {

class BackendOnDevice {
public:
    BackendOnDevice(int32_t nx, int32_t ny, int32_t nz, float dx, Vec3 origin = Vec3()) {
        EXPECT_TRUE(CreateGpuBackend(&backend_, nx, ny, nz, dx, origin));
    }
    ~BackendOnDevice() { DestroyGpuBackend(&backend_); }
    BackendOnDevice(const BackendOnDevice&) = delete;
    BackendOnDevice& operator=(const BackendOnDevice&) = delete;

    GpuBackend& operator*() { return *backend_; }
    GpuBackend* operator->() { return backend_; }

    std::vector<Particle> Particles() {
        return Download(backend_->particles, backend_->particleCount);
    }

private:
    GpuBackend* backend_ = nullptr;
};

inline Particle ParticleAt(Vec3 position, Vec3 velocity = Vec3()) {
    Particle particle;
    particle.position = position;
    particle.velocity = velocity;
    return particle;
}

// Deterministic values in [lo, hi) for scattering test particles.
class Scatter {
public:
    explicit Scatter(uint32_t seed) : state_(seed) {}
    float Next(float lo, float hi) {
        state_ = state_ * 1664525u + 1013904223u;
        return lo + (hi - lo) * float(state_ >> 8) / 16777216.0f;
    }
    Vec3 NextVec(float lo, float hi) {
        const float x = Next(lo, hi);
        const float y = Next(lo, hi);
        return Vec3(x, y, Next(lo, hi));
    }

private:
    uint32_t state_;
};

}  // namespace df::testing
