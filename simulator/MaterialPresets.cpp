// The values of the material presets.

#include "simulator/MaterialPresets.h"

#include <optional>

#include "simulator/SimulatorParamIds.h"

namespace {

// `isInt` has to match the parameter's type in the block, because it selects the SetValue
// overload; whole numbers are held as floats here.
struct PresetRow {
    ParamID param;
    bool isInt;
    std::optional<float> value[3];  // Water, Oil, Honey; empty: unchanged
};

constexpr std::nullopt_t kKeep = std::nullopt;

// An empty cell leaves the setting as the last preset or the user left it: Water after Honey keeps
// the cell size of 0.7.
const PresetRow kPresetRows[] = {
    {kSimGravity, false, {9.81f, 9.81f, 9.81f}},
    {kSimViscosity, false, {0.f, 0.65f, 0.94f}},
    {kSimSurfaceTension, false, {0.f, 0.6f, 0.5f}},
    {kSimSleepStrength, false, {0.2f, 0.2f, 0.85f}},
    {kSimDropletAdhesion, false, {0.f, 2.f, 2.f}},
    {kSimWallStick, false, {1.f, 3.f, 1.f}},
    {kSimSubsteps, true, {2.f, 1.f, 3.f}},
    {kSimPressureIters, true, {50.f, 30.f, 30.f}},
    {kSimCellSize, false, {kKeep, 0.65f, 0.7f}},
    {kSimStillLeveling, false, {2.5f, kKeep, kKeep}},
    {kSimFilmThicknessBias, false, {0.2f, kKeep, kKeep}},
    {kSimBorderSmooth, false, {1.f, kKeep, kKeep}},
    {kSimSmoothMesh, true, {1.f, 1.f, 3.f}},
    {kSimWhitewaterRate, false, {2.f, 1.f, 1.f}},
    {kSimWhitewaterLife, false, {1.5f, 2.f, 2.f}},
};

}  // namespace

// The null test comes before the hold opens, so an early return leaves no undo step pending.
void ApplyMaterialPreset(IParamBlock2* block, MaterialPreset preset) {
    if (block == nullptr)
        return;
    // The enum values are the column numbers of the table, so the two have to change together.
    const int column = static_cast<int>(preset);
    theHold.Begin();
    for (const PresetRow& row : kPresetRows) {
        const std::optional<float>& value = row.value[column];
        if (!value)
            continue;
        if (row.isInt)
            block->SetValue(row.param, 0, static_cast<int>(*value));
        else
            block->SetValue(row.param, 0, *value);
    }
    theHold.Accept(L"Ondrix Material Preset");
}
