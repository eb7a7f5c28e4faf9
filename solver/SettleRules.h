#pragma once

// How slow liquid comes to rest in the grid-to-particle transfer: a smooth
// damping of slow velocities (less across "up" than along it), a stop for
// the very slowest, and a per-particle counter that freezes particles that
// stayed still long enough, all only for liquid that something below holds
// up. The CPU stage and the device kernel include this one definition, so
// both give the same bits for the same inputs.

#include <cstdint>

#include "solver/CellTypes.h"
#include "solver/HostDevice.h"
#include "solver/Vec3.h"

namespace df {

namespace settle_detail {

DF_HOST_DEVICE inline float Clamp(float value, float low, float high) {
    return value < low ? low : (high < value ? high : value);
}

}  // namespace settle_detail

// Cells holding more particles than this are crowded: their liquid is
// pushed upward by the projection, so settling must not hold it down, and
// their particles never stop or sleep.
inline constexpr uint32_t kSettleSparseCellLimit = 10;

DF_HOST_DEVICE inline bool SparseSettleCell(uint32_t count) {
    return count <= kSettleSparseCellLimit;
}

// The speed below which liquid settles, for a cell size and the settings'
// settle threshold.
DF_HOST_DEVICE inline float SettleSpeed(float dx, float settle) {
    return 80.0f * dx * settle;
}

// Near the floor or a collider liquid settles from a higher speed.
DF_HOST_DEVICE inline float SettleSpeedAt(float speed, float heightAboveBottom,
                                          float colliderDistance, float dx) {
    return heightAboveBottom < 2.2f * dx || colliderDistance < 0.8f * dx ? speed * 1.8f : speed;
}

// Damps a velocity slower than `threshold`: by up to 65 % across `up` and
// 95 % along it (upward motion in a crowded cell keeps its speed), with the
// per-substep damping `damping`; the very slowest (below 2.5 % of the
// threshold) in a sparse cell stop when `mayStop`.
DF_HOST_DEVICE inline Vec3 SettleVelocity(const Vec3& velocity, const Vec3& up, float threshold,
                                          float damping, bool sparseCell, bool mayStop) {
    const float speed = Length(velocity);
    if (!(threshold > 0.0f) || !(speed < threshold)) {
        return velocity;
    }
    const float q = 1.0f - speed / threshold;
    const float s = (3.0f - 2.0f * q) * q * q;
    const float across = settle_detail::Clamp(0.3f * damping * s, 0.0f, 0.65f);
    const float along = settle_detail::Clamp(damping * s, 0.0f, 0.95f);
    const float upward = Dot(velocity, up);
    const float vertical = (sparseCell || upward < 0.0f) ? upward * (1.0f - along) : upward;
    Vec3 result = (1.0f - across) * (velocity - upward * up) + vertical * up;
    if (mayStop && sparseCell && speed < 0.025f * threshold) {
        result = Vec3();
    }
    return result;
}

// What holds liquid up: the cell types of the grid, and which neighbour
// lies below along gravity's main axis (the closed flag of the side there
// tells whether beyond the grid holds it).
struct SettleSupport {
    const uint8_t* cellType = nullptr;
    int32_t nx = 1;
    int32_t ny = 1;
    int64_t cells = 1;
    int32_t axis = 2;
    int32_t step = -1;
    // Cell index step to the cell below.
    int64_t below = 0;
    bool closedBelow = true;
};

DF_HOST_DEVICE inline SettleSupport MakeSettleSupport(const uint8_t* cellType, int32_t nx,
                                                      int32_t ny, int32_t nz,
                                                      const Vec3& gravityDir, bool closedX,
                                                      bool closedY, bool closedBottom,
                                                      bool closedTop) {
    SettleSupport support;
    support.cellType = cellType;
    support.nx = nx;
    support.ny = ny;
    support.cells = int64_t(nx) * ny * nz;
    const float ax = gravityDir.x < 0.0f ? -gravityDir.x : gravityDir.x;
    const float ay = gravityDir.y < 0.0f ? -gravityDir.y : gravityDir.y;
    const float az = gravityDir.z < 0.0f ? -gravityDir.z : gravityDir.z;
    int64_t stride = int64_t(nx) * ny;
    if (ax > ay && ax > az) {
        support.axis = 0;
        support.step = gravityDir.x < 0.0f ? -1 : 1;
        support.closedBelow = closedX;
        stride = 1;
    } else if (ay > az) {
        support.axis = 1;
        support.step = gravityDir.y < 0.0f ? -1 : 1;
        support.closedBelow = closedY;
        stride = nx;
    } else {
        support.step = gravityDir.z > 0.0f ? 1 : -1;
        support.closedBelow = support.step < 0 ? closedBottom : closedTop;
    }
    support.below = support.step * stride;
    return support;
}

// Liquid comes to rest only on something: true when the cell below the
// particle's cell (found by floor and clamped into the grid) holds liquid or
// a solid, or lies beyond a closed side. A particle that nothing below holds
// up is neither damped, stopped nor put to sleep: it falls.
DF_HOST_DEVICE inline bool HeldFromBelow(const SettleSupport& support, int64_t cell) {
    bool beyond = false;
    if (support.axis == 2) {
        beyond = support.step < 0 ? cell < -support.below : cell >= support.cells - support.below;
    } else {
        const int32_t n = support.axis == 0 ? support.nx : support.ny;
        const int64_t along =
            support.axis == 0 ? cell % support.nx : (cell / support.nx) % support.ny;
        beyond = support.step < 0 ? along == 0 : along == n - 1;
    }
    if (beyond) {
        return support.closedBelow;
    }
    return support.cellType[cell + support.below] != kAirCell;
}

// Advances a particle's sleep counter: up by one (to 255 at most) while both
// its speed and the grid's stay below 0.3 of the threshold, back to 0 once
// either reaches 0.45 of it, unchanged in between. `counting` false resets
// it. True when the counter has reached `sleepLimit`: the particle stops.
DF_HOST_DEVICE inline bool AdvanceSleepCounter(uint8_t& counter, bool counting, float speed,
                                               float gridSpeed, float threshold,
                                               int32_t sleepLimit) {
    if (!counting) {
        counter = 0;
        return false;
    }
    const float still = 0.3f * threshold;
    if (speed < still && gridSpeed < still) {
        if (counter < 255) {
            ++counter;
        }
        return counter >= sleepLimit;
    }
    if (speed >= 1.5f * still || gridSpeed >= 1.5f * still) {
        counter = 0;
    }
    return false;
}

}  // namespace df
