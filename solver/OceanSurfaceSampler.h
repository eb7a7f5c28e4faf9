#pragma once

// What the solver needs of an ocean: the water surface's height and orbital
// velocity at a point, for the pre-fill of an ocean-linked domain. The ocean
// spectrum implements it, so the solver does not depend on the spectrum.

#include "solver/Vec3.h"

namespace df {

// The ocean surface above one point: its height over the still-water level
// and the water's orbital velocity there, in caller units.
struct OceanSurfacePoint {
    float height = 0.0f;
    Vec3 velocity;
};

class OceanSurfaceSampler {
public:
    virtual ~OceanSurfaceSampler() = default;

    // Whether an evaluated surface exists to sample.
    virtual bool CanSampleSurface() const = 0;

    // The surface at caller position (x, y); `scale` is metres per caller unit.
    virtual OceanSurfacePoint SampleSurface(float x, float y, float scale) const = 0;
};

}  // namespace df
