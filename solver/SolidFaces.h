#pragma once

// Solids hold liquid back from moving into them, never from leaving them.
//
// A face with a solid cell on one side is first held: liquid moving into the
// solid (relative to the solid's velocity) stops at it, liquid moving away
// keeps its velocity. The pressure solve then decides each face between a
// solid and a liquid cell: it is released when the liquid, pushed by the
// pressure the solve starts from (its warm start), would leave the solid.
// A released face joins the solve as a free surface, the solid side at
// pressure zero with its full fraction, so the solid pulls nothing; the others
// stay at the solid's velocity and push back. After the solve a released face
// is held again, so projected liquid never flows into the solid.
//
// This is the wall's inequality condition (the liquid may separate, the wall
// may push but never pull) with its active set taken from the solve's warm
// start: one linear solve per substep, as with fixed walls, and liquid that
// the last solve would have pulled off a wall is let go. The CPU stages and
// the device kernels include this one definition.

#include <cstdint>

#include "solver/HostDevice.h"

namespace df {

// The released faces of a fluid cell, one bit per neighbour in the order
// -x, +x, -y, +y, -z, +z.
DF_HOST_DEVICE inline uint8_t ReleasedBit(int32_t neighbour) {
    return uint8_t(1u << neighbour);
}

DF_HOST_DEVICE inline int32_t ReleasedCount(uint8_t released) {
    int32_t count = 0;
    for (; released != 0; released = uint8_t(released & (released - 1))) {
        ++count;
    }
    return count;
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

// The face after the gradient step of a free face whose liquid cell has
// `pressure`, the solid side taking pressure zero.
DF_HOST_DEVICE inline float FreeFaceAfterPressure(float face, float pressure, bool solidHigh) {
    return solidHigh ? face - (0.0f - pressure) : face - (pressure - 0.0f);
}

// Whether the solve releases a held face whose liquid cell starts from
// `warmPressure`.
DF_HOST_DEVICE inline bool ReleasedFace(float face, float solidVelocity, float warmPressure,
                                        bool solidHigh) {
    return LeavesSolid(FreeFaceAfterPressure(face, warmPressure, solidHigh), solidVelocity,
                       solidHigh);
}

// A released face after the solve: free, then held again.
DF_HOST_DEVICE inline float ReleasedFaceAfterPressure(float face, float solidVelocity,
                                                      float pressure, bool solidHigh) {
    return HeldFace(FreeFaceAfterPressure(face, pressure, solidHigh), solidVelocity, solidHigh);
}

}  // namespace df
