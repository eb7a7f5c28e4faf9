#pragma once

// The device side of one wake simulator: its stream, the grid fields, the
// hull raster, the triangle and whitewater buffers, and the host staging of
// a step's results. Internal to the wake simulator.

#include <cstdint>
#include <vector>

#include "ocean/OceanGPUView.h"
#include "ocean/OceanWake.h"
#include "platform/cuda/CudaCompat.h"
#include "solver/SolverRecords.h"

namespace df {

struct WakeDeviceState {
    cudaStream_t stream = nullptr;
    int32_t n = 0;
    float* height = nullptr;
    float* heightPrev = nullptr;
    float* heightScratch = nullptr;
    float* openWater = nullptr;  // 1 where no hull pierces the surface
    float* hullImmersionPrev = nullptr;
    float* hullImmersion = nullptr;  // at most 3.5
    float* waveSource = nullptr;
    float* foam = nullptr;
    float* foamScratch = nullptr;
    float* foamSource = nullptr;
    float* hullFoamSource = nullptr;
    float* spraySource = nullptr;
    float* hullMask = nullptr;
    float* hullDepthOut = nullptr;
    float2* hullVelocity = nullptr;
    int32_t* lowestZ = nullptr;  // order-preserving encodings
    int32_t* highestZ = nullptr;
    uint32_t* hitCount = nullptr;
    float* sumVx = nullptr;
    float* sumVy = nullptr;
    float* surfaceZ = nullptr;
    uint32_t* crossings = nullptr;
    ColliderTri* triangles = nullptr;
    uint64_t triangleCapacity = 0;
    WhitewaterParticle* particles = nullptr;
    int32_t* counter = nullptr;
    int32_t capacity = 0;
    int32_t count = 0;
    float time = 0.0f;  // simulation seconds since Init
    std::vector<float> stagingHeight;
    std::vector<float> stagingFoam;
    std::vector<float> stagingHullMask;
    std::vector<float> stagingHullDepth;
    std::vector<WhitewaterParticle> hostParticles;
};

// Whether the runtime reports a device.
bool WakeDeviceAvailable();

// Creates the stream and the grid fields for n x n cells and clears the
// fields that carry over between substeps, then the whitewater buffer for
// the capacity (which becomes 0 when it cannot be had). False, with
// everything freed, when the stream or a grid field cannot be had.
bool SetUpWakeDevice(WakeDeviceState& device, int32_t n, int32_t whitewaterCapacity);

// Waits for the stream, frees everything and destroys the stream.
void ReleaseWakeDevice(WakeDeviceState& device);

// The per-frame inputs of the device step beyond the plan.
struct WakeDeviceStepInputs {
    const WakeStepPlan* plan = nullptr;
    const OceanWakeSettings* settings = nullptr;
    OceanGPUView view;  // rescaled to simulation space
    float originX = 0.0f;
    float originY = 0.0f;
    float cellSize = 0.0f;
    float size = 0.0f;
    int32_t scrollX = 0;
    int32_t scrollY = 0;
    bool seedImmersion = false;
    uint32_t seed = 0;
};

// Runs one frame's substeps, emission and composition, and downloads the
// composed height, foam, hull layers and particles into the staging
// vectors. False only when the triangle buffer cannot be grown.
bool RunWakeDeviceStep(WakeDeviceState& device, const WakeDeviceStepInputs& in);

// Makes the kept particles the device population.
bool ReplaceWakeParticles(WakeDeviceState& device, const std::vector<WhitewaterParticle>& kept);

}  // namespace df
