/*
 * Turns the simulator's parameter block at one time into the solver's settings. Most values are
 * copied as they are; substeps, sleep, frame rate and turbulence are derived from the speed
 * factor, a strength or the ocean link. Without a block the settings keep their defaults.
 */
#include "simulator/SimSettings.h"

#include <algorithm>
#include <cmath>

#include "simulator/LiquidSimulator.h"
#include "simulator/SubstepLevels.h"

namespace {

int SubstepsOf(int level, float speed) {
    // Levels outside 1 to 10 take the nearest end of the table.
    int index = level < 1 ? 0 : level > 10 ? 9 : level - 1;
    int substeps = kSubstepCountOfLevel[index];
    // Faster runs get proportionally more substeps, rounded up to at most 40: a count of 12 at
    // speed 1.5 gives 18, 30 at speed 2 gives 40. Slower runs keep the table's count.
    if (speed > 1.f)
        substeps = std::min(40, static_cast<int>(std::ceil(substeps * speed)));
    return substeps;
}

void ApplySleepRule(float strength, df::SolverSettings& s) {
    float e = std::clamp(strength, 0.f, 1.f);
    // Written negated so that a NaN strength also switches sleeping off.
    if (!(e > 0.001f)) {
        s.settleThreshold = 0.f;
        s.restDamping = 0.f;
        s.sleepSteps = 0;
        return;
    }
    // More strength raises threshold and damping and shortens the wait: 0.5 gives 0.11, 0.5 and 13
    // steps, 1 gives 0.2, 0.9 and 4.
    s.settleThreshold = 0.02f + 0.18f * e;
    s.restDamping = 0.1f + 0.8f * e;
    s.sleepSteps = std::max(3, static_cast<int>(std::lroundf(22.f - 18.f * e)));
}

}  // namespace

df::SolverSettings ReadSimSettings(IParamBlock2* block, TimeValue t) {
    df::SolverSettings s;
    if (block == nullptr)
        return s;
    auto f = [&](ParamID id) { return block->GetFloat(id, t); };
    auto on = [&](ParamID id) { return block->GetInt(id, t) != 0; };
    const float speed = SimSpeedFactor(block, t);
    const bool oceanLinked = block->GetINode(kSimOceanNode, t) != nullptr;
    s.sizeX = f(kSimSizeX);
    s.sizeY = f(kSimSizeY);
    s.sizeZ = f(kSimSizeZ);
    s.cellSize = f(kSimCellSize);
    s.gravity = f(kSimGravity);
    s.gravityDir = df::Vec3(0.f, 0.f, -1.f);
    s.unitScale = static_cast<float>(GetSystemUnitScale(UNITS_METERS));
    s.flipRatio = 0.95f;
    s.viscosity = f(kSimViscosity);
    s.surfaceTension = f(kSimSurfaceTension);
    // Speed stretches the simulated time of a frame: 30 fps at speed 2 becomes 15, so each frame
    // covers 1/15 second.
    s.frameRate = static_cast<float>(GetFrameRate()) / speed;
    s.substeps = SubstepsOf(block->GetInt(kSimSubsteps, t), speed);
    s.pressureIters = block->GetInt(kSimPressureIters, t);
    s.closedX = on(kSimClosedX);
    s.closedY = on(kSimClosedY);
    s.closedBottom = on(kSimClosedBottom);
    s.closedTop = on(kSimClosedTop);
    s.whitewaterOn = on(kSimWhitewater);
    s.whitewaterRate = f(kSimWhitewaterRate);
    s.whitewaterLife = f(kSimWhitewaterLife);
    s.useGpu = on(kSimUseCuda);
    s.stillLeveling = f(kSimStillLeveling);
    s.filmThicknessBias = f(kSimFilmThicknessBias);
    ApplySleepRule(f(kSimSleepStrength), s);
    s.dropletAdhesion = f(kSimDropletAdhesion);
    s.wallStick = f(kSimWallStick);
    s.borderSmooth = f(kSimBorderSmooth);
    s.pressureSolver = 1;
    s.colourWeights = true;
    s.colourMix = f(kSimMixPercent) * 0.01f;
    // A linked ocean switches turbulence off, whatever strength the block holds.
    s.turbulenceStrength = oceanLinked ? 0.f : f(kSimTurbulenceStrength);
    s.turbulenceSize = f(kSimTurbulenceSize);
    s.turbulenceRate = f(kSimTurbulenceRate);
    return s;
}
