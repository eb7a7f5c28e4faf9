#pragma once

// A CPU solver on the default 100-unit domain (cell size 2: 50 x 50 x 50
// cells, origin (-50, -50, 0)) for tests that place particles by hand.

#include <gtest/gtest.h>

#include <memory>

#include "solver/LiquidSolver.h"

namespace df::test {

inline std::unique_ptr<LiquidSolver> MakeCpuSolver(SolverSettings settings = {}) {
    settings.useGpu = false;
    auto solver = std::make_unique<LiquidSolver>();
    EXPECT_TRUE(solver->Init(settings));
    return solver;
}

inline Particle MakeParticle(Vec3 position, uint8_t red = 255, uint8_t green = 255,
                             uint8_t blue = 255, uint16_t liquidId = 0) {
    Particle particle;
    particle.position = position;
    particle.r = uint16_t(red * 257);
    particle.g = uint16_t(green * 257);
    particle.b = uint16_t(blue * 257);
    particle.liquidId = liquidId;
    return particle;
}

}  // namespace df::test
