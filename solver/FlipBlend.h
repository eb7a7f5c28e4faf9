#pragma once

// The FLIP/PIC blend of the grid-to-particle transfer, one source for the
// CPU stage and the GPU kernel so both give the same bits: fast grid flow
// keeps more of the particle's own change (FLIP), slow flow follows the grid
// (PIC).

#include "solver/HostDevice.h"
#include "solver/Vec3.h"

namespace df {

// The FLIP share of the blend for a grid speed, scaled by the FLIP ratio.
// A speed that is not a number gives a share that is not a number, as the
// clamp of the CPU stage always did.
DF_HOST_DEVICE inline float FlipShare(float flipRatio, float gridSpeed, float dx) {
    float fast = gridSpeed / (48.0f * dx);
    fast = fast < 0.0f ? 0.0f : (fast > 1.0f ? 1.0f : fast);
    return (fast * 0.9f + 0.02f) * flipRatio;
}

// (1 - share) PIC + share FLIP, the FLIP velocity being the particle's plus
// the grid's change since the splat.
DF_HOST_DEVICE inline Vec3 FlipBlend(float share, const Vec3& grid, const Vec3& previous,
                                     const Vec3& particle) {
    return (1.0f - share) * grid + share * (grid - previous + particle);
}

}  // namespace df
