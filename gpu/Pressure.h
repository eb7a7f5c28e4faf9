#pragma once

// The pressure projection of one GPU substep on the backend's stream: faces
// at solids and closed walls, the divergence with its crowding outflow,
// the warm start, red-black sweeps (over the fluid tiles, with an optional
// half-resolution level, or over the whole grid) and the gradient step.

#include <cstdint>

namespace df {

struct GpuBackend;

struct PressureProjection {
    bool closedX = false;
    bool closedY = false;
    bool closedBottom = false;
    bool closedTop = false;
    float dt = 0.01f;           // substep length; the divergence uses 1 / max(dt, 1e-4)
    uint32_t solverChoice = 0;  // 1: the two-level cycle when the grid allows it
    int32_t iterations = 40;    // sweep pairs N
};

// Tiles per axis must stay below this for the tile code (ten bits each).
inline constexpr int32_t kMaxTilesPerAxis = 1024;

// Queues the faces at solids and closed walls: a solid cell's velocity on
// the faces beside it, zero on closed walls; false when the launch is
// refused.
bool GpuEnforceSolidFaces(GpuBackend& backend, const PressureProjection& projection);

// Queues the rest of the projection (divergence, warm start, sweeps,
// gradient step, the closed walls' layers); false when the tile list, its
// counter or the half-resolution arrays cannot be allocated or a launch is
// refused.
bool GpuSolveProjection(GpuBackend& backend, const PressureProjection& projection);

// Both of the above, one after the other.
bool GpuProjectPressure(GpuBackend& backend, const PressureProjection& projection);

}  // namespace df
