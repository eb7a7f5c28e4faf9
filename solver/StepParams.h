#pragma once

#include <cstdint>
#include <vector>

#include "ocean/OceanGPUView.h"
#include "solver/ForceFieldGrid.h"
#include "solver/SolverRecords.h"
#include "solver/Vec3.h"

namespace df {

// The per-frame parameters of the GPU frame step, built afresh from these
// defaults for every GPU frame.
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
    float settle = 0.05f;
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
    uint32_t solverChoice = 0;
    bool whitewaterOn = false;
    bool reuploadWhitewater = true;
    float wwRate = 2.5f;
    float wwLife = 2.0f;
    float unitScale = 0.01f;
    float frameDt = 1.0f / 30.0f;
    Vec3 domainSize{100.0f, 100.0f, 100.0f};
    float turbStrength = 0.0f;
    float turbSize = 15.0f;
    float turbTime = 0.0f;
    float turbRate = 1.0f;
    float colourMix = 0.0f;
    int32_t frameCounter = 0;
    uint64_t wwPhase = 0;
    const ForceFieldGrid* forcePrevGrid = nullptr;
    const ForceFieldGrid* forceCurGrid = nullptr;
    const std::vector<PinVolume>* pinVolumeList = nullptr;
    bool oceanOn = false;
    OceanGPUView oceanView;
    float oceanLevel = 0.0f;
    float domainPosX = 0.0f;
    float domainPosY = 0.0f;
    int32_t oceanBand = 8;
    int32_t scrollX = 0;
    int32_t scrollY = 0;
    int32_t oceanSeed = 1;
    int32_t oceanDepthCells = 6;
};

}  // namespace df
