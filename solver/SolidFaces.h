#pragma once

// Solids hold liquid back from moving into them, never from leaving them.
//
// A face with a solid cell on one side is first held: liquid moving into the
// solid (relative to the solid's velocity) stops at it, liquid moving away
// keeps its velocity. The pressure solve then decides each face between a
// solid and a liquid cell: it is released when the liquid, pushed by the
// pressure the solve starts from (its warm start), would leave the solid.
// A released face joins the solve as a free surface lying on the face
// itself, where the liquid ends, so the solid pulls nothing; the others
// carry the solid's velocity and push back. While the solve sweeps, the
// faces are decided again by the same rule against the pressure reached: a
// released face that the pressure drives into its solid is held, and a held
// face that the pressure pulls on is released with the velocity its liquid
// has, so the wall lets go within the solve in which the liquid turns to
// leave it; the sweeps that follow solve for the faces as they now stand.
// Once a check has held a face of a cell, no face of that cell is released
// again within the solve, so the checks cannot undo each other. The gradient
// step holds again whatever the last check missed and sets the held faces to
// their solids' velocities, so projected liquid never flows into a solid.
//
// This is the wall's inequality condition (the liquid may separate, the wall
// may push but never pull) with its active set taken from the warm start and
// corrected within the sweeps: one solve per substep, as with fixed walls.
// The CPU stages and the device kernels include this one definition.

#include <cstdint>

#include "solver/HostDevice.h"

namespace df {

// The released faces of a fluid cell, one bit per neighbour in the order
// -x, +x, -y, +y, -z, +z.
DF_HOST_DEVICE inline uint8_t ReleasedBit(int32_t neighbour) {
    return uint8_t(1u << neighbour);
}
inline constexpr uint8_t kReleasedFaceBits = 0x3F;
// Two marks share the byte of a cell's released faces: the cell has a face
// toward a solid, so the checks during the sweeps visit it; and a check has
// held one of its faces, so none of them is released again in this solve.
inline constexpr uint8_t kBesideSolidMark = 0x40;
inline constexpr uint8_t kReleasesEndedMark = 0x80;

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

// Whether a face whose liquid cell has `pressure` is released: the liquid,
// free at the face, would leave the solid.
DF_HOST_DEVICE inline bool ReleasedFace(float face, float solidVelocity, float pressure,
                                        bool solidHigh) {
    return LeavesSolid(FreeFaceAfterPressure(face, pressure, solidHigh), solidVelocity, solidHigh);
}

// The change of a liquid cell's divergence when its face at `face` stops
// carrying its velocity and carries the solid's instead: the divergence
// sums a high face and subtracts a low one.
DF_HOST_DEVICE inline float HoldingChange(float face, float solidVelocity, bool solidHigh) {
    return solidHigh ? solidVelocity - face : face - solidVelocity;
}

// The solve's start on the face toward neighbour `neighbour` (in the
// neighbour order) of a liquid cell that starts from `warmPressure`: the
// neighbour's bit when the face is released, with the cell's mark of a face
// toward a solid either way. `flux`, the face's velocity, becomes what the
// face carries in the solve's divergence: kept when released, the solid's
// velocity when held. The caller's face keeps its velocity until the
// gradient step, so that a check can still release it with the velocity
// its liquid has.
DF_HOST_DEVICE inline uint8_t ReleaseOrHold(float& flux, float solidVelocity, float warmPressure,
                                            int32_t neighbour) {
    // Neighbours 1, 3 and 5 lie on their face's high side.
    if (ReleasedFace(flux, solidVelocity, warmPressure, (neighbour & 1) != 0)) {
        return uint8_t(ReleasedBit(neighbour) | kBesideSolidMark);
    }
    flux = solidVelocity;
    return kBesideSolidMark;
}

// Sweep pairs between two checks of the faces toward solids against the
// solve's pressure, and the most blocks of as many pairs that run after the
// last pair while the check after them changes a face.
inline constexpr int32_t kReleaseCheckPairs = 8;
inline constexpr int32_t kReleaseExtraBlocks = 2;
// The counts of faces changed that decide whether an extra block runs: the
// check after the last pair's and each extra block's.
inline constexpr int32_t kReleaseCheckCounts = 1 + kReleaseExtraBlocks;

// The faces of one liquid cell toward its solid neighbours (`solidSides`,
// their bits in the neighbour order; `faces` and `solidVelocity` are read
// only there) decided again against the cell's `pressure`: each released
// face the pressure drives into its solid is held, and then the cell's mask
// (`mask`: its released faces and marks) ends its releases for the solve;
// otherwise, when `releasing`, each held face the pressure pulls on is
// released. No sweep follows the solve's last check, whose releases would be
// left unsolved: it only holds. Returns the change of the cell's divergence,
// the solve's right-hand side; `changed` counts the faces changed.
DF_HOST_DEVICE inline float CheckFacesTowardSolids(const float faces[6],
                                                   const float solidVelocity[6], uint8_t solidSides,
                                                   float pressure, bool releasing, uint8_t& mask,
                                                   int32_t& changed) {
    float change = 0.0f;
    int32_t held = 0;
    for (int32_t n = 0; n < 6; ++n) {
        const bool solidHigh = (n & 1) != 0;
        if ((mask & ReleasedBit(n)) != 0 &&
            !ReleasedFace(faces[n], solidVelocity[n], pressure, solidHigh)) {
            change += HoldingChange(faces[n], solidVelocity[n], solidHigh);
            mask = uint8_t(mask & ~ReleasedBit(n));
            ++held;
        }
    }
    if (held > 0) {
        mask = uint8_t(mask | kReleasesEndedMark);
        changed += held;
        return change;
    }
    if (!releasing || (mask & kReleasesEndedMark) != 0) {
        return change;
    }
    for (int32_t n = 0; n < 6; ++n) {
        const bool solidHigh = (n & 1) != 0;
        if ((solidSides & ReleasedBit(n)) != 0 && (mask & ReleasedBit(n)) == 0 &&
            ReleasedFace(faces[n], solidVelocity[n], pressure, solidHigh)) {
            change -= HoldingChange(faces[n], solidVelocity[n], solidHigh);
            mask = uint8_t(mask | ReleasedBit(n));
            ++changed;
        }
    }
    return change;
}

// A face toward a solid after the solve, from the mask and pressure of its
// liquid cell, whose neighbour `neighbour` the solid is: a released face
// free, then held again; a held one at the solid's velocity. A cell that is
// not marked beside a solid had its faces toward solids held by its caller,
// not decided by the solve: they stay as they are.
DF_HOST_DEVICE inline float FaceTowardSolidAfterPressure(float face, float solidVelocity,
                                                         float pressure, uint8_t mask,
                                                         int32_t neighbour) {
    const bool solidHigh = (neighbour & 1) != 0;
    if ((mask & ReleasedBit(neighbour)) != 0) {
        return HeldFace(FreeFaceAfterPressure(face, pressure, solidHigh), solidVelocity, solidHigh);
    }
    return (mask & kBesideSolidMark) != 0 ? solidVelocity : face;
}

}  // namespace df
