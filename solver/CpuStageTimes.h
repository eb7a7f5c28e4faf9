#pragma once

#include <cstdint>

namespace df {

// Running wall-clock totals of the CPU frame step's stages, in milliseconds,
// for performance summaries and the scene benchmarks.
struct CpuStageTimes {
    double emission = 0.0;
    double forces = 0.0;
    double solids = 0.0;
    // Particle-to-grid and grid-to-particles.
    double transfer = 0.0;
    double gravityTurbulence = 0.0;
    double pressure = 0.0;
    double advection = 0.0;
    // Binning, marks, advection and emission of whitewater.
    double whitewater = 0.0;
    double colourMixing = 0.0;
    int64_t frames = 0;
    int64_t substeps = 0;
    // Sum over substeps of the particle count after emission.
    int64_t particleSubsteps = 0;
};

}  // namespace df
