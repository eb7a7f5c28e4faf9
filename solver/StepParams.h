#pragma once

#include <cstdint>
#include <vector>

#include "solver/ForceFieldGrid.h"
#include "solver/OceanCoupling.h"
#include "solver/SolverRecords.h"
#include "solver/Vec3.h"

namespace df {

// The per-frame parameters of the GPU frame step, built afresh from these
// defaults for every GPU frame. Names follow the solver's settings.
struct StepParams {
    int32_t substeps = 2;
    // Substep length in seconds.
    float dt = 1.0f / 60.0f;
    // Scene units per s^2.
    float gravity = 981.0f;
    Vec3 gravityDir{0.0f, 0.0f, -1.0f};
    float flipRatio = 0.95f;
    float viscosity = 0.0f;
    float surfaceTension = 0.0f;
    float settleThreshold = 0.05f;
    float restDamping = 0.5f;
    int32_t sleepSteps = 4;
    float dropletAdhesion = 0.5f;
    float wallStick = 1.0f;
    int32_t pressureIters = 20;
    bool closedX = true;
    bool closedY = true;
    bool closedBottom = true;
    bool closedTop = false;
    bool downloadGrids = false;
    bool reuploadParticles = true;
    uint32_t pressureSolver = 0;
    bool whitewaterOn = false;
    bool reuploadWhitewater = true;
    float whitewaterRate = 2.5f;
    float whitewaterLife = 2.0f;
    float unitScale = 0.01f;
    float frameDt = 1.0f / 30.0f;
    Vec3 domainSize{100.0f, 100.0f, 100.0f};
    float turbulenceStrength = 0.0f;
    float turbulenceSize = 15.0f;
    // The solver's turbulence clock at the frame start.
    float turbulenceTime = 0.0f;
    float turbulenceRate = 1.0f;
    float colourMixStrength = 0.0f;
    // Counts the frames with whitewater; seeds their emission.
    int32_t frameCounter = 0;
    // Which of every four particles may emit whitewater this frame (0..3).
    uint64_t whitewaterPhase = 0;
    const ForceFieldGrid* forceFieldPrev = nullptr;
    const ForceFieldGrid* forceFieldCur = nullptr;
    const std::vector<PinVolume>* pinVolumes = nullptr;
    OceanCoupling oceanCoupling;
};

}  // namespace df
