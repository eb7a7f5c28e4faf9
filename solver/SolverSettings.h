#pragma once

#include <cstddef>
#include <cstdint>

#include "solver/Vec3.h"

namespace df {

// The settings of one simulation, copied by value. During a run the worker
// refreshes every field but the domain sizes, the cell size, the unit scale,
// useGpu, colourWeights and colourMix, which keep their values from Init.
struct SolverSettings {
    float sizeX = 100.0f;
    float sizeY = 100.0f;
    float sizeZ = 100.0f;
    // Requested cell edge; Init raises it to at least 0.25.
    float cellSize = 2.0f;
    // m/s^2.
    float gravity = 9.81f;
    Vec3 gravityDir{0.0f, 0.0f, -1.0f};
    // Metres per scene unit.
    float unitScale = 0.01f;
    float flipRatio = 0.95f;
    float viscosity = 0.0f;
    float surfaceTension = 0.0f;
    float frameRate = 30.0f;
    int32_t substeps = 10;
    int32_t pressureIters = 100;
    bool closedX = true;
    bool closedY = true;
    bool closedBottom = true;
    bool closedTop = false;
    bool whitewaterOn = true;
    float whitewaterRate = 2.5f;
    float whitewaterLife = 2.0f;
    bool useGpu = true;
    float stillLeveling = 5.0f;
    float filmThicknessBias = 0.2f;
    float settleThreshold = 0.11f;
    float restDamping = 0.5f;
    int32_t sleepSteps = 13;
    float dropletAdhesion = 0.5f;
    float wallStick = 1.0f;
    float borderSmooth = 1.0f;
    int32_t pressureSolver = 1;
    bool colourWeights = false;
    float colourMix = 0.0f;
    float turbulenceStrength = 0.0f;
    float turbulenceSize = 15.0f;
    float turbulenceRate = 1.0f;
};

static_assert(sizeof(bool) == 1);
static_assert(sizeof(SolverSettings) == 136);
static_assert(offsetof(SolverSettings, gravityDir) == 20);
static_assert(offsetof(SolverSettings, unitScale) == 32);
static_assert(offsetof(SolverSettings, substeps) == 52);
static_assert(offsetof(SolverSettings, closedX) == 60);
static_assert(offsetof(SolverSettings, closedTop) == 63);
static_assert(offsetof(SolverSettings, whitewaterOn) == 64);
static_assert(offsetof(SolverSettings, whitewaterRate) == 68);
static_assert(offsetof(SolverSettings, useGpu) == 76);
static_assert(offsetof(SolverSettings, stillLeveling) == 80);
static_assert(offsetof(SolverSettings, sleepSteps) == 96);
static_assert(offsetof(SolverSettings, pressureSolver) == 112);
static_assert(offsetof(SolverSettings, colourWeights) == 116);
static_assert(offsetof(SolverSettings, colourMix) == 120);
static_assert(offsetof(SolverSettings, turbulenceRate) == 132);

}  // namespace df
