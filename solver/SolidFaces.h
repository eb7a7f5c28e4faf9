#pragma once

// Solids hold liquid back from moving into them, never from leaving them.
//
// A face with a solid cell on one side is first held: liquid moving into the
// solid (relative to the solid's velocity) stops at it, liquid moving away
// keeps its velocity. The pressure solve then decides each face between a
// solid and a liquid cell: it is released when the liquid, pushed by the
// pressure the solve starts from (its warm start), would leave the solid.
// A released face joins the solve as a free surface lying on the face
// itself, where the liquid ends, so the solid pulls nothing; the others stay
// at the solid's velocity and push back. While the solve sweeps, every
// released face is checked against the pressure it has reached: one that the
// pressure drives into its solid is held from then on, its flux leaving the
// right-hand side, and the sweeps that follow solve for the faces as they
// now stand. The gradient step holds again whatever the last check missed,
// so projected liquid never flows into the solid.
//
// This is the wall's inequality condition (the liquid may separate, the wall
// may push but never pull) with its active set taken from the warm start and
// corrected within the sweeps: one solve per substep, as with fixed walls,
// and liquid that the last solve would have pulled off a wall is let go. The
// CPU stages and the device kernels include this one definition.

#include <cstdint>

#include "solver/HostDevice.h"

namespace df {

// The released faces of a fluid cell, one bit per neighbour in the order
// -x, +x, -y, +y, -z, +z.
DF_HOST_DEVICE inline uint8_t ReleasedBit(int32_t neighbour) {
    return uint8_t(1u << neighbour);
}

// True when liquid moving at `face` along the face's axis moves away from a
// solid moving at `solidVelocity`, the solid lying on the face's high side
// (`solidHigh`) or on its low side.
DF_HOST_DEVICE inline bool LeavesSolid(float face, float solidVelocity, bool solidHigh) {
    return solidHigh ? face < solidVelocity : face > solidVelocity;
}

// A face beside a solid: the solid's velocity, unless the liquid leaves it.
DF_HOST_DEVICE inline float HeldFace(float face, float solidVelocity, bool solidHigh) {
    return LeavesSolid(face, solidVelocity, solidHigh) ? face : solidVelocity;
}

// A released face's weight in its cell's diagonal. The free surface lies on
// the face, where the liquid meets the solid, half a cell from the cell's
// centre: its fraction is 1/2, and an air neighbour of that fraction weighs
// 2. (Placing it at the solid cell's centre, fraction 1, would put it half a
// cell inside the solid and give the pressure half its grip on that side: a
// thin sheet under suction beside a wall would be drawn toward the wall by
// the stronger pull on its free side.)
inline constexpr float kReleasedFaceWeight = 2.0f;

// The face after the gradient step of a free face whose liquid cell has
// `pressure`, the solid side taking pressure zero at the face.
DF_HOST_DEVICE inline float FreeFaceAfterPressure(float face, float pressure, bool solidHigh) {
    const float step = kReleasedFaceWeight * pressure;
    return solidHigh ? face + step : face - step;
}

// Whether the solve releases a held face whose liquid cell starts from
// `warmPressure`.
DF_HOST_DEVICE inline bool ReleasedFace(float face, float solidVelocity, float warmPressure,
                                        bool solidHigh) {
    return LeavesSolid(FreeFaceAfterPressure(face, warmPressure, solidHigh), solidVelocity,
                       solidHigh);
}

// The solve's decision on the held face toward neighbour `neighbour` (in
// the neighbour order) of a liquid cell that starts from `warmPressure`:
// the neighbour's bit when the face is released, else 0 with the face set to
// the solid's velocity.
DF_HOST_DEVICE inline uint8_t ReleaseOrHold(float& face, float solidVelocity, float warmPressure,
                                            int32_t neighbour) {
    // Neighbours 1, 3 and 5 lie on their face's high side.
    if (ReleasedFace(face, solidVelocity, warmPressure, (neighbour & 1) != 0)) {
        return ReleasedBit(neighbour);
    }
    face = solidVelocity;
    return 0;
}

// Whether `pressure` in its liquid cell drives the liquid at a released face
// into the solid: the face is then held for the rest of the solve.
DF_HOST_DEVICE inline bool DrivenIntoSolid(float face, float solidVelocity, float pressure,
                                           bool solidHigh) {
    return !ReleasedFace(face, solidVelocity, pressure, solidHigh);
}

// Sweep pairs between two checks of the released faces against the solve's
// pressure, and the most blocks of as many pairs that run after the last
// pair while the check after them holds a face.
inline constexpr int32_t kReleaseCheckPairs = 8;
inline constexpr int32_t kReleaseExtraBlocks = 2;
// The counts of faces held that decide whether an extra block runs: the
// check after the last pair's and each extra block's.
inline constexpr int32_t kReleaseHoldCounts = 1 + kReleaseExtraBlocks;

// The released faces of one liquid cell (`faces`, in the neighbour order,
// read only where `released` has their bit) checked against the cell's
// pressure: each one driven into its solid takes the solid's velocity and
// leaves `released`. Returns the change of the cell's divergence, the
// solve's right-hand side; `held` counts the faces held.
DF_HOST_DEVICE inline float HoldFacesDrivenIn(float* const faces[6], const float solidVelocity[6],
                                              float pressure, uint8_t& released, int32_t& held) {
    float change = 0.0f;
    for (int32_t n = 0; n < 6; ++n) {
        const bool solidHigh = (n & 1) != 0;
        if ((released & ReleasedBit(n)) == 0 ||
            !DrivenIntoSolid(*faces[n], solidVelocity[n], pressure, solidHigh)) {
            continue;
        }
        // The divergence sums a high face and subtracts a low one.
        const float face = *faces[n];
        change += solidHigh ? solidVelocity[n] - face : face - solidVelocity[n];
        *faces[n] = solidVelocity[n];
        released = uint8_t(released & ~ReleasedBit(n));
        ++held;
    }
    return change;
}

// A released face after the solve: free, then held again.
DF_HOST_DEVICE inline float ReleasedFaceAfterPressure(float face, float solidVelocity,
                                                      float pressure, bool solidHigh) {
    return HeldFace(FreeFaceAfterPressure(face, pressure, solidHigh), solidVelocity, solidHigh);
}

}  // namespace df
