#pragma once

#include <cstddef>
#include <cstdint>

#include "solver/LiquidSolver.h"

namespace df {

// What a pre-fill changes in the solver, remembered so that a fill that runs
// out of memory part-way leaves the solver as it found it.
class FillRollback {
public:
    explicit FillRollback(LiquidSolver& solver)
        : solver_(solver),
          particles_(solver.particles.size()),
          sleepCounters_(solver.sleepCounters.size()),
          rngState_(solver.rngState),
          gpuParticlesCurrent_(solver.gpuParticlesCurrent),
          capStops_(solver.particleCapStops) {}

    void Restore() const {
        solver_.particles.resize(particles_);
        solver_.sleepCounters.resize(sleepCounters_);
        solver_.rngState = rngState_;
        solver_.gpuParticlesCurrent = gpuParticlesCurrent_;
        solver_.particleCapStops = capStops_;
    }

private:
    LiquidSolver& solver_;
    size_t particles_;
    size_t sleepCounters_;
    uint32_t rngState_;
    bool gpuParticlesCurrent_;
    ParticleCapStops capStops_;
};

}  // namespace df
